// The table of bus backends. A backend (the simulated bus, the kernel's FireWire devices)
// registers itself from a constructor function of its own unit, before any library load hook
// runs; the camera link's start-up takes the bus of the first backend, in rank order, that has
// one to offer. Nothing in the table is ever destroyed: at process exit the unload hooks run
// after the static destructors.
#pragma once

#include <memory>

#include "platform/bus1394.h"

namespace platform::bus1394 {

// The backend's bus, or null when it has none to offer in this process.
using OpenBusFn = std::shared_ptr<Bus> (*)();

struct BusBackend {
    const char* name = nullptr;
    int rank = 0;  // lower ranks are asked first
    OpenBusFn open = nullptr;
};

inline constexpr int kMaxBusBackends = 4;

// The constructor priority of a backend's registering function: below the default priority of
// the load hooks (and of every static initialiser), so that the table is complete when
// LibraryAttach asks it.
inline constexpr int kBusBackendPriority = 200;

// Adds a backend; false when the table is full or the backend has no open function. Called from
// constructor functions, before any thread runs.
bool RegisterBusBackend(const BusBackend& backend);

// The bus of the first backend in rank order (registration order among equal ranks) that
// offers one; null when none does. `name` receives that backend's name. The setting CORVANE_BUS,
// when it names a backend ("sim", "linux"), asks that backend alone.
std::shared_ptr<Bus> OpenRegisteredBus(const char** name = nullptr);

}  // namespace platform::bus1394
