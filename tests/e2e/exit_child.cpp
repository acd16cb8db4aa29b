// A program that loads the libraries with dlopen, as measurement programs and scripting languages
// do, opens a device and returns from main without closing it. The test runs it as a child and
// wants exit status 0: a crash at exit or at unload is a crash.
//
//   exit_child grabber LIBULXGRAB [close]  initgrabber(-1, "grabber.ini", "Open"), one frame
//                                          when the grabber delivers with a header; `close`
//                                          dlcloses the library with the grabber still open
//   exit_child camera LIBCORVANE [close]   the first camera connected and streaming
//
// Exit status 0 when it got that far and returned; 3 when the library did not load, 4 when the
// device did not open.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "corvane.h"
#include "ulxgrab.h"

// What a library holds for the whole process stays when dlclose unloads it: grabbers still open
// (the original never freed them at unload) and the process-lifetime state its exports made (the
// calling thread's message queue, say), which lives in static storage that is never destroyed.
// Once the library is gone its frames cannot be named, so the suppressions name the calls of this
// program that led there.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:OpenGrabber\nleak:OpenCamera\n";
}

namespace {

template <class Fn>
Fn Entry(void* library, const char* name) {
    return reinterpret_cast<Fn>(::dlsym(library, name));
}

int OpenGrabber(void* library) {
    const auto init = Entry<decltype(&initgrabber)>(library, "initgrabber");
    const auto start = Entry<decltype(&startgrabber)>(library, "startgrabber");
    const auto frame = Entry<decltype(&grabframe)>(library, "grabframe");
    if (init == nullptr || start == nullptr || frame == nullptr) return 3;
    const int32_t h = init(-1, "grabber.ini", "Open");
    if (h == 0) return 4;
    start(h);
    const int32_t size = frame(h, nullptr, -2, nullptr);
    if (size > 1) {
        // A stream is running (or a snapshot works) once a frame arrived.
        std::vector<unsigned char> buffer(static_cast<size_t>(size));
        uint16_t flag = 0;
        for (int i = 0; i < 400 && frame(h, buffer.data(), -2, &flag) != 1; ++i) ::usleep(5000);
    }
    return 0;
}

int OpenCamera(void* library) {
    const auto find = Entry<decltype(&crvn_find_cameras)>(library, "crvn_find_cameras");
    const auto open = Entry<decltype(&crvn_open_connect)>(library, "crvn_open_connect");
    const auto grab = Entry<decltype(&crvn_image_grab)>(library, "crvn_image_grab");
    if (find == nullptr || open == nullptr || grab == nullptr) return 3;
    int32_t count = 0;
    int32_t serials[16] = {};
    if (find(&count, serials) != 0 || count <= 0) return 4;
    const int32_t handle = open(serials[0]);
    if (handle < 0 || grab(handle, 4) != 0) return 4;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    void* library = ::dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 3;
    }
    const int result =
        std::strcmp(argv[1], "camera") == 0 ? OpenCamera(library) : OpenGrabber(library);
    if (result != 0) return result;
    if (argc > 3 && std::strcmp(argv[3], "close") == 0) ::dlclose(library);
    return 0;
}
