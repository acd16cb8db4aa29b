// Stand-in for the Picasso board library picasso.dll (libpicasso.so). The library owns its
// capture buffers: a capture request (function 400) makes as many images as it asks for, each
// width x height x depth bytes, image i holding pattern frame i; the information record (408)
// points at the first, the last-number function (407) names one.
//
// Settings: device (what opening writes, 3), granted (buffers function 401 reports; by default
// those asked for; a capture request makes that many images when it is more), ready_after (polls of
// 406 before it reports ready, 0; -1: never), last (the number 407 reports while set; otherwise 0,
// 1, ... modulo the buffers granted), width, height, depth (the three factors of the information
// record, 760, 570, 1), nil_image (1: the record names no image). Results: PcssOpen and PcssClose
// by name, function n as "func<n>", or as "func<n>=<v>" for a call with the value v (which wins); 0
// by default. Function 400 calls the request's notification routine and logs what it returned.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "sim/vendor/support/vendor_sim.h"

using namespace sim::vendor;

namespace {

using NotifyFn = int32_t (*)(void*);

struct Board {
    std::vector<uint8_t> images;
    int32_t requested = 0;
    int32_t granted = 0;
    int64_t polls = 0;
};

Board& TheBoard() {
    static Board value;
    return value;
}

const bool g_hooked = (AtReset([] { TheBoard() = Board(); }), true);

int64_t ImageBytes() {
    return Setting("width", 760) * Setting("height", 570) * Setting("depth", 1);
}

int32_t Value(void* address) {
    return static_cast<int32_t>(platform::LoadLE32(address));
}

void SetValue(void* address, int64_t value) {
    platform::StoreLE32(address, static_cast<uint32_t>(value));
}

void InitCapture(uint8_t* request) {
    Board& b = TheBoard();
    b.requested = Value(request + 12);
    // As many images as the library will say it granted, which may be more than asked for.
    const int64_t count = std::max<int64_t>(b.requested, Setting("granted", b.requested));
    const int64_t bytes = ImageBytes();
    b.images.clear();
    if (count > 0 && bytes > 0 && bytes * count <= (int64_t{1} << 28)) {
        b.images.resize(static_cast<size_t>(bytes * count));
        for (int64_t i = 0; i < count; ++i)
            FillPattern(b.images.data() + i * bytes, static_cast<size_t>(bytes), i);
    }
}

}  // namespace

SIM_EXPORT int32_t PcssGetVersion(uint32_t* version) {
    Log(__func__);
    *version = 0x0203;
    return 0;
}

SIM_EXPORT int32_t GetNumPcssCards(uint16_t* cards) {
    Log(__func__);
    *cards = 1;
    return 0;
}

SIM_EXPORT int32_t PcssOpen(int32_t card, int32_t mode, int32_t* device) {
    Log(__func__, card, mode);
    const auto result = static_cast<int32_t>(Result(__func__, 0));
    if ((result & 0xFF) == 0) *device = static_cast<int32_t>(Setting("device", 3));
    return result;
}

SIM_EXPORT int32_t PcssClose(int32_t device) {
    Log(__func__, device);
    return static_cast<int32_t>(Result(__func__, 0));
}

SIM_EXPORT int32_t PcssInitVar(void* record, int32_t size) {
    Log(__func__, size);
    if (record && size > 0) {
        std::memset(record, 0, static_cast<size_t>(size));
        SetValue(record, size);
    }
    return 0;
}

SIM_EXPORT int32_t PcssFunc(int32_t device, int32_t code, void* address) {
    auto* record = static_cast<uint8_t*>(address);
    const std::string entry = "func" + std::to_string(code);
    const std::string withValue = entry + "=" + std::to_string(Value(address));
    Board& b = TheBoard();
    switch (code) {
        case 400: {
            const auto notify =
                reinterpret_cast<NotifyFn>(static_cast<uintptr_t>(platform::LoadLE64(record + 32)));
            Log(__func__, device, code, Value(record + 12), Value(record + 16), Value(record + 20),
                "notify=" + std::to_string(notify ? notify(nullptr) : 0));
            InitCapture(record);
            break;
        }
        case 401:
            Log(__func__, device, code);
            b.granted = static_cast<int32_t>(Setting("granted", b.requested));
            SetValue(record + 12, b.granted);
            break;
        case 408:
            Log(__func__, device, code);
            SetValue(record + 24, Setting("width", 760));
            SetValue(record + 40, Setting("height", 570));
            SetValue(record + 44, Setting("depth", 1));
            platform::StoreLE64(record + 28, Setting("nil_image", 0) || b.images.empty()
                                                 ? 0
                                                 : reinterpret_cast<uintptr_t>(b.images.data()));
            break;
        case 402:
            Log(__func__, device, code, Value(address));
            b.polls = 0;
            break;
        case 406: {
            const int64_t after = Setting("ready_after", 0);
            SetValue(address, after >= 0 && b.polls++ >= after ? 1 : 0);
            break;
        }
        case 407:
            Log(__func__, device, code);
            SetValue(address, HasSetting("last")
                                  ? Setting("last", 0)
                                  : NextNumber("last") % (b.granted > 0 ? b.granted : 1));
            break;
        default:
            Log(__func__, device, code, Value(address));
            break;
    }
    return static_cast<int32_t>(HasResult(withValue) ? Result(withValue, 0) : Result(entry, 0));
}
