// Reaches the control entries of a vendor stand-in (sim/vendor/support) by loading the same file
// the grabber library loads: the system hands back the copy already in the process, so the
// test sees the calls the library made and sets what its next calls get.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/vendor/support/vendor_sim.h"

namespace testsupport {

class VendorSim {
  public:
    explicit VendorSim(const std::string& path)
        : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) throw std::runtime_error("cannot load " + path);
        reset_ = Bind<SimResetFn>(kSimReset);
        log_ = Bind<SimLogFn>(kSimLog);
        setResult_ = Bind<SimSetResultFn>(kSimSetResult);
        set_ = Bind<SimSetFn>(kSimSet);
    }
    ~VendorSim() { ::dlclose(handle_); }
    VendorSim(const VendorSim&) = delete;
    VendorSim& operator=(const VendorSim&) = delete;

    void Reset() { reset_(); }
    void SetResult(const char* entry, int64_t value) { setResult_(entry, value); }
    void Set(const char* name, int64_t value) { set_(name, value); }

    // The log's lines, without their line ends.
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::istringstream in(log_());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The lines of calls of `name`.
    std::vector<std::string> Calls(std::string_view name) const {
        std::vector<std::string> calls;
        for (const std::string& line : Log())
            if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
                line[name.size()] == '(')
                calls.push_back(line);
        return calls;
    }
    // The names of the calls in order, without their arguments.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const std::string& line : Log()) names.push_back(line.substr(0, line.find('(')));
        return names;
    }

  private:
    template <class Fn>
    Fn Bind(const char* name) {
        auto fn = reinterpret_cast<Fn>(::dlsym(handle_, name));
        if (!fn) throw std::runtime_error(std::string("no ") + name);
        return fn;
    }

    void* handle_;
    SimResetFn reset_;
    SimLogFn log_;
    SimSetResultFn setResult_;
    SimSetFn set_;
};

}  // namespace testsupport
