// A process handler for tests: records the affinity and power-state calls instead of pinning
// the test process to one processor.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/process.h"

namespace testsupport {

class ProcessRecorder : public platform::process::Handler {
  public:
    uint64_t OnSetAffinityMask(uint64_t mask) override {
        std::lock_guard<std::mutex> guard(lock_);
        affinity_.push_back(mask);
        return 0xFF;
    }
    int32_t OnPowerState(int32_t state) override {
        std::lock_guard<std::mutex> guard(lock_);
        power_.push_back(state);
        return powerState_.exchange(state);
    }
    std::vector<uint64_t> Affinity() const {
        std::lock_guard<std::mutex> guard(lock_);
        return affinity_;
    }
    std::vector<int32_t> Power() const {
        std::lock_guard<std::mutex> guard(lock_);
        return power_;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        affinity_.clear();
        power_.clear();
    }

  private:
    mutable std::mutex lock_;
    std::vector<uint64_t> affinity_;
    std::vector<int32_t> power_;
    std::atomic<int32_t> powerState_{0};
};

// The recorder installed for the whole test program.
inline ProcessRecorder& TheProcessRecorder() {
    static ProcessRecorder recorder;
    return recorder;
}

}  // namespace testsupport
