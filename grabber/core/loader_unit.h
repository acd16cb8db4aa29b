// The loader units' common part: a library outside this system loaded by file name at run time,
// and its table of typed entry points bound by name. The grabber library never links such a
// library, so it loads and runs where any of them is missing.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/dynlib.h"

namespace ulxgrab {

// The library by file name through the platform's search order (with `soVersion`, the number of a
// library of this SDK, its versioned file first); null when it cannot be loaded, also when the
// load throws.
std::unique_ptr<platform::DynLib> LoadUnitLibrary(std::string_view fileName,
                                                  std::string_view soVersion = {});

// An entry table is a struct of typed pointers, one per name, that VisitEntries(table, visit)
// walks in binding order as visit(name, pointer).
#define ULX_ENTRY_MEMBER(name, type) type name = nullptr;
#define ULX_ENTRY_VISIT(name, type) visit(#name, entries.name);
#define ULX_DECLARE_ENTRY_TABLE(Table, LIST)           \
    struct Table {                                     \
        LIST(ULX_ENTRY_MEMBER)                         \
    };                                                 \
    template <class Visit>                             \
    void VisitEntries(Table& entries, Visit&& visit) { \
        LIST(ULX_ENTRY_VISIT)                          \
    }

// What a load does with a library that lacks some of the table's names.
enum class MissingNames {
    // The load succeeds; the entries it lacks stay null, so callers test what they use.
    Tolerated,
    // The load fails as if the library were missing: for tables of the entries an adapter
    // calls without testing them.
    FailLoad,
};

// A loader unit: one library, loaded by file name, and its table of entries.
//  - Load: when the library cannot be loaded (or, with MissingNames::FailLoad, lacks a name),
//    False, and the entries and the library held stay as they were. Otherwise every name is
//    bound from the new library (null where it lacks the name), which then replaces the one
//    held before; every call loads again, which only raises the system's count of the library.
//  - Start (library load): forgets the open entry, so that the next device class loads again.
//  - Unload (library unload): releases the library and clears the entries only when the open
//    entry is bound; a library without it stays loaded until the process ends.
template <class Entries, auto OpenEntry, MissingNames missing = MissingNames::Tolerated>
class LoaderUnit {
  public:
    // `soVersion` only for a library of this SDK (see LoadUnitLibrary).
    explicit LoaderUnit(const char* fileName, const char* soVersion = "")
        : fileName_(fileName), soVersion_(soVersion) {}
    LoaderUnit(const LoaderUnit&) = delete;
    LoaderUnit& operator=(const LoaderUnit&) = delete;

    Entries entries;

    bool Load() {
        std::unique_ptr<platform::DynLib> loaded = LoadUnitLibrary(fileName_, soVersion_);
        if (!loaded) return false;
        // Bind from the new copy before the old one goes, so that no entry ever points into a
        // released library.
        Entries bound;
        bool complete = true;
        VisitEntries(bound, [&](const char* name, auto& pointer) {
            pointer =
                reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(loaded->Symbol(name));
            complete = complete && pointer != nullptr;
        });
        if (missing == MissingNames::FailLoad && !complete) return false;
        entries = bound;
        library_ = std::move(loaded);
        return true;
    }
    void Start() { entries.*OpenEntry = nullptr; }
    void Unload() {
        if (entries.*OpenEntry) Release();
    }
    // Clears the entries and lets the library go, whatever it exports.
    void Release() {
        entries = Entries();
        library_.reset();
    }

    const char* FileName() const { return fileName_; }

  private:
    const char* fileName_;
    const char* soVersion_;
    std::unique_ptr<platform::DynLib> library_;
};

// The names of a table in binding order, and the table's current addresses in the same order.
template <class Entries>
std::vector<const char*> EntryNames() {
    std::vector<const char*> names;
    Entries entries;
    VisitEntries(entries, [&](const char* name, auto&) { names.push_back(name); });
    return names;
}
template <class Entries>
std::vector<const void*> EntryAddresses(Entries& entries) {
    std::vector<const void*> addresses;
    VisitEntries(entries, [&](const char*, auto& pointer) {
        addresses.push_back(reinterpret_cast<const void*>(pointer));
    });
    return addresses;
}

}  // namespace ulxgrab
