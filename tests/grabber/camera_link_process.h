// The camera link loaded once per test program, by name through ldCorvane as an application's
// grabber loads it, from a scratch folder of its own, with two simulated cameras on its bus. It
// attaches its cameras when it loads and cannot be unloaded, so every test shares that load.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "grabber/devices/corvane/ld_corvane.h"
#include "platform/dynlib.h"
#include "test_support.h"

namespace ulxgrab {

// Serials 0x1234 and 0x4711; their headers carry them as "04660" and "18193".
inline constexpr const char* kCameras = "0x1234,0x4711";
inline constexpr int32_t kFirstSerial = 0x1234;
inline constexpr int32_t kSecondSerial = 0x4711;

class CameraLinkProcess {
  public:
    static CameraLinkProcess& Get() {
        static CameraLinkProcess link;
        return link;
    }
    bool Loaded() const { return loaded_; }
    const std::string& Error() const { return error_; }

  private:
    CameraLinkProcess() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ulxgrab-link-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        // Without ProgAffinity=0 the camera link pins the whole test process to one processor.
        std::ofstream(folder_ / "Corvane.ini") << "[Version]\nProgAffinity=0\n";
        test::ScopedEnv sim{"CORVANE_SIM", kCameras};
        test::ScopedEnv path{"ULX_LIBRARY_PATH", CORVANE_LIB_DIR};
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        loaded_ = CorvaneLoader().Load();
        error_ = platform::LastDynLibError();
        std::filesystem::current_path(previous);
    }
    ~CameraLinkProcess() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path folder_;
    bool loaded_ = false;
    std::string error_;
};

}  // namespace ulxgrab
