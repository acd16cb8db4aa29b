// Process-lifetime objects of the libraries: made on first use in static storage and never
// destroyed. At process exit static destructors run before a library's unload hook, which may
// still use them; static storage also leaves no heap block behind when a library is unloaded.
#pragma once

#include <new>

namespace platform {

// `Tag` tells apart two objects of one general type (two strings, say).
template <class T, class Tag = T>
T& Immortal() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* const object = new (storage) T();
    return *object;
}

}  // namespace platform
