// What the camera link asks of the process at load and unload: the processor affinity and the
// power-management library's state call. Both go through a replaceable handler so that tests
// see the calls without pinning the test process.
#pragma once

#include <cstdint>

namespace platform::process {

class Handler {
  public:
    virtual ~Handler() = default;
    // Restricts every thread of the process to the processors in `mask` (bit 0 = the first);
    // returns the mask in force before, 0 when it could not be read.
    virtual uint64_t OnSetAffinityMask(uint64_t mask);
    // The power-management library's state call (entry 2): sets the state, returns the old one.
    virtual int32_t OnPowerState(int32_t state);
};

void SetHandler(Handler* handler);  // nullptr restores the system handler
// Processors the calling thread may run on (its affinity mask), at least 1.
int AllowedProcessors();
uint64_t SetAffinityMask(uint64_t mask);
int32_t PowerState(int32_t state);

}  // namespace platform::process
