// The loader units' common part: a library outside this system loaded by file name at run time,
// and its table of typed entry points bound by name. The grabber library never links such a
// library, so it loads and runs where any of them is missing.
#pragma once

#include <cstddef>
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
// A table whose members are not named like the entries they hold (a decorated name such as
// "_PcssFunc@12", or one struct that two libraries fill under names of their own): NAMES lists
// X(member, "entry name") in binding order.
#define ULX_ENTRY_VISIT_AS(member, name) visit(name, entries.member);
#define ULX_DECLARE_ENTRY_NAMES(Table, NAMES)          \
    template <class Visit>                             \
    void VisitEntries(Table& entries, Visit&& visit) { \
        NAMES(ULX_ENTRY_VISIT_AS)                      \
    }

// The table of a unit without a second library.
struct NoEntries {};
template <class Visit>
void VisitEntries(NoEntries&, Visit&&) {}

// What a load does with a library that lacks some of the table's names.
enum class MissingNames {
    // The load succeeds; the entries it lacks stay null, so callers test what they use.
    Tolerated,
    // The load fails as if the library were missing: for tables of the entries an adapter
    // calls without testing them.
    FailLoad,
};

// What the unit does at library load, before any grabber loads it.
enum class AttachRule {
    // Forgets the open entry, so that an unload before the next load keeps the library.
    ForgetOpenEntry,
    // Forgets every entry but the table's last.
    ForgetAllButLast,
    Nothing,
};

// What the unit does at library unload.
enum class DetachRule {
    // Releases the libraries only while the open entry is bound.
    WhileOpenEntryBound,
    Always,
};

// How a unit differs from the plain one: a policy class with these members, each of which a
// unit's own policy may replace.
//  - missing, attach, detach: the rules above.
//  - SecondEntries and secondFile: the table and file name of a second library, which the load
//    needs as well and loads after the first.
//  - AfterBind(entries): runs once after every successful load, on the new entries.
struct UnitPolicy {
    static constexpr MissingNames missing = MissingNames::Tolerated;
    static constexpr AttachRule attach = AttachRule::ForgetOpenEntry;
    static constexpr DetachRule detach = DetachRule::WhileOpenEntryBound;
    using SecondEntries = NoEntries;
    static constexpr const char* secondFile = nullptr;
    template <class Entries>
    static void AfterBind(const Entries&) {}
};

// The policy of a unit that binds only the entries its adapter calls, and all of them.
struct CalledEntriesPolicy : UnitPolicy {
    static constexpr MissingNames missing = MissingNames::FailLoad;
};

// A loader unit: one library (or two, by its policy), loaded by file name, and its table of
// entries.
//  - Load: when a library cannot be loaded (or, with MissingNames::FailLoad, lacks a name),
//    False, and the entries and the libraries held stay as they were. Otherwise every name is
//    bound from the new libraries (null where they lack the name), which then replace the ones
//    held before, and the policy's AfterBind runs; every call loads again, which only raises
//    the system's count of the library.
//  - Start (library load) and Unload (library unload): the policy's attach and detach rules.
template <class Entries, auto OpenEntry, class Policy = UnitPolicy>
class LoaderUnit {
  public:
    using PolicyType = Policy;
    using Second = typename Policy::SecondEntries;
    static constexpr bool kTwoLibraries = !std::is_same_v<Second, NoEntries>;

    // `soVersion` only for a library of this SDK (see LoadUnitLibrary).
    explicit LoaderUnit(const char* fileName, const char* soVersion = "")
        : fileName_(fileName), soVersion_(soVersion) {}
    LoaderUnit(const LoaderUnit&) = delete;
    LoaderUnit& operator=(const LoaderUnit&) = delete;

    Entries entries;
    // The second library's entries.
    Second second;

    bool Load() {
        std::unique_ptr<platform::DynLib> loaded = LoadUnitLibrary(fileName_, soVersion_);
        if (!loaded) return false;
        std::unique_ptr<platform::DynLib> loadedSecond;
        if constexpr (kTwoLibraries) {
            // Without it the first goes again.
            loadedSecond = LoadUnitLibrary(Policy::secondFile);
            if (!loadedSecond) return false;
        }
        // Bind from the new copies before the old ones go, so that no entry ever points into a
        // released library.
        Entries bound;
        Second boundSecond;
        bool complete = BindAll(*loaded, bound);
        if constexpr (kTwoLibraries) complete = BindAll(*loadedSecond, boundSecond) && complete;
        if (Policy::missing == MissingNames::FailLoad && !complete) return false;
        entries = bound;
        second = boundSecond;
        library_ = std::move(loaded);
        secondLibrary_ = std::move(loadedSecond);
        Policy::AfterBind(entries);
        return true;
    }
    void Start() {
        switch (Policy::attach) {
            case AttachRule::ForgetOpenEntry:
                entries.*OpenEntry = nullptr;
                break;
            case AttachRule::ForgetAllButLast: {
                const size_t count = EntryCount();
                size_t index = 0;
                VisitEntries(entries, [&](const char*, auto& pointer) {
                    if (++index < count) pointer = nullptr;
                });
                break;
            }
            case AttachRule::Nothing:
                break;
        }
    }
    void Unload() {
        if (Policy::detach == DetachRule::Always || entries.*OpenEntry) Release();
    }
    // Clears the entries and lets the libraries go, whatever they export.
    void Release() {
        entries = Entries();
        second = Second();
        library_.reset();
        secondLibrary_.reset();
    }

    const char* FileName() const { return fileName_; }
    const char* SecondFileName() const { return Policy::secondFile; }

  private:
    template <class Table>
    static bool BindAll(const platform::DynLib& library, Table& table) {
        bool complete = true;
        VisitEntries(table, [&](const char* name, auto& pointer) {
            pointer =
                reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(library.Symbol(name));
            complete = complete && pointer != nullptr;
        });
        return complete;
    }
    static size_t EntryCount() {
        size_t count = 0;
        Entries table;
        VisitEntries(table, [&](const char*, auto&) { ++count; });
        return count;
    }

    const char* fileName_;
    const char* soVersion_;
    std::unique_ptr<platform::DynLib> library_;
    std::unique_ptr<platform::DynLib> secondLibrary_;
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
