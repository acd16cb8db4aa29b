/*
 * Keeps a process-wide map from root, key path and value name to a function that computes the
 * value. Reads look that function up under the table's lock and run it afterwards, so a value is
 * worked out anew at each read. The camera counts published at the end come from environment
 * variables, and such a count reads as missing while its variable is unset.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/immortal.h"
#include "platform/sim_setting.h"

namespace platform::registry {
namespace {

// Key paths and value names both pass through here on storing and on lookup, so "\System\Foo" and
// "system\foo" name the same entry.
std::string Fold(std::string s) {
    // Key paths are compared without case and without a leading backslash.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!s.empty() && s.front() == '\\') s.erase(s.begin());
    return s;
}

using Key = std::tuple<Root, std::string, std::string>;

struct Table {
    std::mutex lock;
    std::map<Key, Provider> values;
};

Table& TheTable() {
    return Immortal<Table>();
}

}  // namespace

void SetValue(Root root, const std::string& keyPath, const std::string& name, Provider provider) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    t.values[Key{root, Fold(keyPath), Fold(name)}] = std::move(provider);
}

void RemoveValue(Root root, const std::string& keyPath, const std::string& name) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    t.values.erase(Key{root, Fold(keyPath), Fold(name)});
}

bool KeyExists(Root root, const std::string& keyPath) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    const std::string key = Fold(keyPath);
    // A key has no entry of its own: it exists as long as one value is stored under it, whatever
    // that value's provider would return.
    for (const auto& [k, provider] : t.values) {
        if (std::get<0>(k) == root && std::get<1>(k) == key) return true;
    }
    return false;
}

std::optional<Value> ReadValue(Root root, const std::string& keyPath, const std::string& name) {
    Provider provider;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.values.find(Key{root, Fold(keyPath), Fold(name)});
        if (it == t.values.end()) return std::nullopt;
        // The provider is copied so that it can run without the lock; one that itself reads or
        // sets registry values would otherwise lock the non-recursive mutex twice.
        provider = it->second;
    }
    return provider ? provider() : std::nullopt;
}

void PublishSimulatedCameraCounts() {
    auto counter = [](bool lumetra) {
        return [lumetra]() -> std::optional<Value> {
            const auto cameras = SimCamerasFromEnvironment();
            if (!cameras) return std::nullopt;
            // With CORVANE_SIM="4711,lumetra:7,9" the Corvane count is 2 and the Lumetra count 1.
            const auto n =
                std::count_if(cameras->begin(), cameras->end(),
                              [&](const SimCameraEntry& e) { return e.lumetra == lumetra; });
            return Value{static_cast<uint32_t>(n)};
        };
    };
    SetValue(Root::LocalMachine, kCorvaneEnumKey, "Count", counter(false));
    SetValue(Root::LocalMachine, kLumetraEnumKey, "Count", counter(true));
    SetValue(Root::LocalMachine, kCrvn2EnumKey, "Count", []() -> std::optional<Value> {
        const auto cameras = Crvn2CamerasFromEnvironment();
        if (!cameras) return std::nullopt;
        return Value{static_cast<uint32_t>(cameras->size())};
    });
}

}  // namespace platform::registry
