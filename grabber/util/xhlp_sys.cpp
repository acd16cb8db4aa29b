/*
 * Resolves user folders from environment variables, hands out raw memory and shows the message
 * box. The two memory families must not be mixed: HeapGetMem pairs malloc with free in
 * HeapFreeMem, while AllocBuffer pairs operator new with operator delete in FreeBuffer. Both free
 * routines null the caller's pointer, so calling them again on it is harmless.
 */
#include "grabber/util/xhlp_sys.h"

#include <cstdlib>
#include <new>

namespace ulxgrab {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
    return Environment("HOME");
}

std::string UnderHome(const std::string& relative) {
    const std::string home = HomeFolder();
    // Without a home, the result stays empty rather than becoming a path at the root such as
    // "/Desktop".
    return home.empty() ? std::string() : home + "/" + relative;
}

}  // namespace

std::string GetSpecialFolder(int folderId) {
    switch (folderId) {
        case kFolderDesktop:
            return UnderHome("Desktop");
        case kFolderPersonal:
            return HomeFolder();
        case kFolderAppData: {
            const std::string xdg = Environment("XDG_CONFIG_HOME");
            // A non-empty XDG variable replaces the default under the home folder and works even
            // when HOME is unset.
            return xdg.empty() ? UnderHome(".config") : xdg;
        }
        case kFolderLocalAppData: {
            const std::string xdg = Environment("XDG_DATA_HOME");
            return xdg.empty() ? UnderHome(".local/share") : xdg;
        }
        case kFolderCommonAppData:
            return "/var/lib";
        default:
            return {};
    }
}

bool HeapGetMem(void*& pointer, int64_t size) {
    // Unlike AllocBuffer, running out of memory shows up here as false, not as an exception.
    pointer = size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
    return pointer != nullptr;
}

bool HeapFreeMem(void*& pointer) {
    std::free(pointer);
    pointer = nullptr;
    return true;
}

bool AllocBuffer(void*& pointer, int64_t size) {
    pointer = size < 1 ? nullptr : ::operator new(static_cast<size_t>(size));
    return pointer != nullptr;
}

bool ReallocBuffer(void*& pointer, int64_t size) {
    // Freeing first also nulls the pointer, so if the allocation throws, the caller holds null and
    // not a dangling address.
    FreeBuffer(pointer);
    return AllocBuffer(pointer, size);
}

bool FreeBuffer(void*& pointer) {
    if (pointer) ::operator delete(pointer);
    pointer = nullptr;
    return true;
}

void ShowGrabberMessage(const std::string& text, platform::ui::Icon icon) {
    platform::ui::MessageBoxRequest box;
    box.text = text;
    box.caption = "ulxgrab";
    box.icon = icon;
    box.buttons = platform::ui::Buttons::Ok;
    platform::ui::MessageBox(box);
}

}  // namespace ulxgrab
