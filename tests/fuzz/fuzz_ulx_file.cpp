// libFuzzer target for the thermogram file reader: every input is written to a scratch file and
// read the way the simulation grabber reads it, every image of its index selected, sized, read
// into a buffer of the size it announced, and its calibration converted.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grabber/files/o_ulx_acs.h"
#include "tests/support/thermogram_writer.h"

namespace {

const std::string& ScratchFile() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/ulx_fuzz_" +
               std::to_string(::getpid()) + ".ulx";
    }();
    return path;
}

// Sizes above this are not worth reading in a fuzz run; the reader itself only checks that a
// size fits the file, which the fuzzer's inputs keep small anyway.
constexpr int64_t kLargestRead = 64 << 20;

void ReadAll(ulxgrab::TUlxAccess& access) {
    std::vector<ulxgrab::UlxIndexEntry> entries = access.Index;
    for (const ulxgrab::UlxIndexEntry& e : entries) {
        if (e.Kind != ulxgrab::kUlxEntryImage) continue;
        access.SelectImage(static_cast<int32_t>(e.Ident));
        const int64_t size = access.ReadImage(nullptr, 0);
        if (size > 0 && size <= kLargestRead) {
            std::vector<uint8_t> buffer(static_cast<size_t>(size));
            access.ReadImage(buffer.data(), buffer.size());
        }
        if (access.AlgoTemp) {
            for (double raw : {0.0, 1000.0, 30000.0, 65535.0}) {
                const double t = access.AlgoTemp->ValueToTemp(raw);
                access.AlgoTemp->TempToValue(t);
            }
        }
    }
}

// Seeds: an empty container and a file of both header layouts, raw and packed, with a
// continuation block, written into the folder ULX_FUZZ_SEEDS names.
void WriteSeeds(const std::string& folder) {
    using namespace ulxgrab::test;
    ThermogramWriter empty;
    empty.Build().Write(folder + "/empty.ulx");

    ThermogramWriter multi(2, 3);
    const std::vector<ulxgrab::TCalibPoint> points = {{1000, 263.15f}, {9000, 373.15f}};
    const uint16_t sizes[][2] = {{8, 8}, {16, 4}, {4, 4}};
    for (uint32_t i = 0; i < 3; ++i) {
        ThermogramImage im;
        im.ident = i + 1;
        im.entryVersion = i == 1 ? corvane::kHeaderVersionUlx : corvane::kHeaderVersion744;
        im.header = i == 1 ? MakeHeader1728(sizes[i][0], sizes[i][1])
                           : MakeHeader744(sizes[i][0], sizes[i][1], points);
        im.pixels = TestPixels(sizes[i][0], sizes[i][1], static_cast<uint16_t>(i));
        im.packed = i != 0;
        multi.Add(im);
    }
    multi.Build().Write(folder + "/multi.ulx");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* folder = std::getenv("ULX_FUZZ_SEEDS")) WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = ScratchFile();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    {
        ulxgrab::TUlxAccess access(path);
        ReadAll(access);
        access.SelectImage(-2);
        access.SelectImage(0);
    }
    std::remove(path.c_str());
    return 0;
}
