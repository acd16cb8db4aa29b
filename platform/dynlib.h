// Libraries loaded by name at run time, the way the libraries' loader units expect: a Windows
// library name "Name.dll" is looked for as libName.so (first as libName.so.N when the caller
// names the version N of a library of this SDK), then as the literal name, in the folders of
// ULX_LIBRARY_PATH, then beside the loading library, then on the system search path (never in
// the current directory); a decorated entry name "_Name@12" is bound as "Name".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class DynLib {
  public:
    // Loads the library `name` (a name without "/" is searched as above; a name with "/" is
    // loaded from that place only). `beside` is an address inside the library that loads; null
    // means the library this code is linked into (each shared library links its own copy of the
    // platform layer, so that is the caller's library). Null when nothing loadable was found;
    // LastDynLibError() tells why. `soVersion` (the N of libName.so.N) is for the libraries of
    // this SDK, whose installed runtime may lack the libName.so link.
    static std::unique_ptr<DynLib> Load(std::string_view name, const void* beside = nullptr,
                                        std::string_view soVersion = {});

    ~DynLib();
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    // The entry point's address, or null when the library has no such entry.
    void* Symbol(std::string_view name) const;
    template <class Fn>
    Fn Bind(std::string_view name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }

    // The file that was loaded.
    const std::string& Path() const { return path_; }

  private:
    DynLib(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    void* handle_;
    std::string path_;
};

// The file names tried for `name` in each folder, in order: "Name.dll" (any letter case of the
// extension) gives libName.so.N (with a `soVersion` N only), libName.so and Name.dll; any other
// name only itself.
std::vector<std::string> LibraryFileNames(std::string_view name, std::string_view soVersion = {});
// "_Name@12" gives "Name"; every other text stays as it is.
std::string UndecoratedName(std::string_view name);

// The file of the loaded module (shared library or program) that contains `address`; empty when
// no module does.
std::string ModulePath(const void* address);
// The running program's file.
std::string ExecutablePath();

// Why the last Load or Symbol of the calling thread failed.
std::string LastDynLibError();

}  // namespace platform
