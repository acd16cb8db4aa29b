/*
 * Finds a shared library by name, opens it with dlopen and looks up entries in it with dlsym. Load
 * turns the name into candidate file names, tries them folder by folder and takes the first that
 * opens. A file that exists but does not open is passed over, and its error is reported only if
 * nothing else loads. Failure texts go into a per-thread buffer that LastDynLibError copies out,
 * so read it on the failing thread before the next Load, which clears it.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Per thread, and trivially destructible: a thread_local object with a destructor would register
// it with the dynamic loader at first use, which blocks while another thread holds the loader's
// lock.
struct ErrorText {
    // Not null-terminated; `size` alone marks the end, and longer messages are cut at 512 bytes.
    char text[512];
    size_t size;
};
// Aligned as platform/messages.cpp says why.
alignas(64) thread_local ErrorText t_lastError{};

void SetLastError(std::string_view text) {
    t_lastError.size = std::min(text.size(), sizeof t_lastError.text);
    // An empty view may carry a null data pointer, which memcpy must not get even for zero bytes.
    if (t_lastError.size > 0) std::memcpy(t_lastError.text, text.data(), t_lastError.size);
}

// stat follows links, so a libName.so link to a regular file counts, while a dangling link or a
// directory does not.
bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file directly under the root and a path without a slash both give an empty string, which Load
// treats as no folder to try beside the loader.
std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool EndsWithDll(std::string_view name) {
    // A bare ".dll" is refused because no stem would be left to build libName.so from.
    if (name.size() <= 4) return false;
    const std::string_view ext = name.substr(name.size() - 4);
    // Setting bit 0x20 folds ASCII capitals to small letters: 'D' (0x44) becomes 'd' (0x64).
    return ext[0] == '.' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'l' &&
           (ext[3] | 0x20) == 'l';
}

void* OpenFile(const std::string& path) {
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of at some
    // later call; RTLD_LOCAL keeps the library's symbols from satisfying those of libraries loaded
    // later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        SetLastError(why ? why : "cannot load " + path);
    }
    return handle;
}

// Folders of ULX_LIBRARY_PATH; empty entries would mean the current directory and are skipped.
std::vector<std::string> SearchFolders() {
    std::vector<std::string> folders;
    const char* env = std::getenv("ULX_LIBRARY_PATH");
    if (!env) return folders;
    std::string_view rest(env);
    // "/a::/b" gives /a and /b; the last entry has no colon after it and ends the loop through the
    // break.
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) folders.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

}  // namespace

std::vector<std::string> LibraryFileNames(std::string_view name, std::string_view soVersion) {
    if (!EndsWithDll(name)) return {std::string(name)};
    // The stem keeps its letter case: "Foo.DLL" with version "2" gives libFoo.so.2, libFoo.so and
    // Foo.DLL.
    const std::string so = "lib" + std::string(name.substr(0, name.size() - 4)) + ".so";
    // The versioned file first: it is the one the library was built as, and libName.so (a link
    // for building against it) may point at another version or be missing.
    if (!soVersion.empty()) return {so + "." + std::string(soVersion), so, std::string(name)};
    return {so, std::string(name)};
}

std::string UndecoratedName(std::string_view name) {
    const size_t at = name.rfind('@');
    // At least one character must stand between the underscore and the last '@', so "_@12" stays
    // as it is. For "_Name@12" the '@' is at 5 and the 4 characters from index 1 are kept.
    if (name.size() < 4 || name.front() != '_' || at == std::string_view::npos || at < 2 ||
        at + 1 == name.size())
        return std::string(name);
    for (size_t i = at + 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return std::string(name);
    return std::string(name.substr(1, at - 1));
}

std::string ModulePath(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!address || ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return {};
    // The program itself has an empty name in the link map.
    if (!map || !map->l_name || map->l_name[0] == '\0') return ExecutablePath();
    return map->l_name;
}

std::string ExecutablePath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink writes no terminator, so the returned count sets the length.
    return std::string(buffer, static_cast<size_t>(n));
}

std::string LastDynLibError() {
    return std::string(t_lastError.text, t_lastError.size);
}

std::unique_ptr<DynLib> DynLib::Load(std::string_view name, const void* beside,
                                     std::string_view soVersion) {
    SetLastError({});
    if (name.empty()) {
        SetLastError("empty library name");
        return nullptr;
    }
    const size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::vector<std::string> files = LibraryFileNames(base, soVersion);
    // A file that is there but does not load says more than any "not found".
    std::string loadError;
    std::string searched;
    // Folders are the outer loop and file names the inner one, so an unversioned file in an
    // earlier folder wins over a versioned one in a later folder.
    auto tryFolder = [&](const std::string& folder) -> std::unique_ptr<DynLib> {
        searched += (searched.empty() ? "" : ", ") + (folder.empty() ? "/" : folder);
        for (const auto& file : files) {
            const std::string path = folder + "/" + file;
            if (!IsFile(path)) continue;
            if (void* handle = OpenFile(path))
                return std::unique_ptr<DynLib>(new DynLib(handle, path));
            // Only the first load error is kept; later attempts overwrite the thread's error text,
            // and fail puts this one back.
            if (loadError.empty()) loadError = LastDynLibError();
        }
        return nullptr;
    };
    auto fail = [&](const std::string& where) -> std::unique_ptr<DynLib> {
        std::string names;
        for (const auto& file : files) names += (names.empty() ? "" : " or ") + file;
        SetLastError(!loadError.empty() ? loadError : names + ": not found in " + where);
        return nullptr;
    };

    if (slash != std::string_view::npos) {
        // For "/Foo.dll" the folder is the empty string, so that adding "/" and the file name
        // gives a path in the root. The last part of the name is still translated, so
        // "sub/Foo.dll" tries sub/libFoo.so first.
        if (auto lib = tryFolder(slash == 0 ? std::string() : std::string(name.substr(0, slash))))
            return lib;
        return fail(searched);
    }
    for (const auto& folder : SearchFolders())
        if (auto lib = tryFolder(folder)) return lib;

    // Its address lies in the module this code is linked into, which is how ModulePath finds the
    // default loader.
    static const int kSelf = 0;
    const std::string loader = ModulePath(beside ? beside : &kSelf);
    if (!Folder(loader).empty())
        if (auto lib = tryFolder(Folder(loader))) return lib;

    // A bare name makes the system search its own path only.
    for (const auto& file : files) {
        if (void* handle = OpenFile(file)) {
            link_map* map = nullptr;
            std::string path = file;
            // The link map tells which file the system search picked; if it cannot be read, Path()
            // gives the bare name.
            if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
                map->l_name[0] != '\0')
                path = map->l_name;
            return std::unique_ptr<DynLib>(new DynLib(handle, path));
        }
    }
    return fail((searched.empty() ? "" : searched + " or ") + "the system's library path" +
                (std::getenv("ULX_LIBRARY_PATH") ? "" : " (ULX_LIBRARY_PATH is not set)"));
}

DynLib::~DynLib() {
    // The loader counts references, so the library may stay loaded through another handle. Without
    // one, addresses obtained from Symbol or Bind are invalid from here on.
    if (handle_) ::dlclose(handle_);
}

// Success leaves the thread's error text untouched, so test the result for null before reading
// LastDynLibError.
void* DynLib::Symbol(std::string_view name) const {
    const std::string symbol = UndecoratedName(name);
    ::dlerror();
    // The dlerror call before this drops any older error, so the text read below belongs to this
    // lookup. A symbol whose address is itself null sets no error, hence the fallback text.
    void* address = ::dlsym(handle_, symbol.c_str());
    if (!address) {
        const char* why = ::dlerror();
        SetLastError(why ? why : symbol + ": not found");
    }
    return address;
}

}  // namespace platform
