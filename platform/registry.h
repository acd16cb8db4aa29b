// Read-only registry values, as the libraries read device counts: a small table of values by
// root, key path and name (case-insensitive), filled by the library that knows them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::registry {

enum class Root { LocalMachine, CurrentUser };

// A value as the registry holds it: text, integer or a block of bytes.
using Value = std::variant<std::string, uint32_t, std::vector<uint8_t>>;
using Provider = std::function<std::optional<Value>()>;

// Publishes a value; the provider is asked at every read. Replaces an earlier one.
void SetValue(Root root, const std::string& keyPath, const std::string& name, Provider provider);
void RemoveValue(Root root, const std::string& keyPath, const std::string& name);
// False when the key cannot be opened or the value is missing.
bool KeyExists(Root root, const std::string& keyPath);
std::optional<Value> ReadValue(Root root, const std::string& keyPath, const std::string& name);

// The camera drivers' keys whose Count is the number of cameras present.
inline constexpr const char* kCorvaneEnumKey =
    "\\System\\CurrentControlSet\\Services\\Corvane\\Enum";
inline constexpr const char* kLumetraEnumKey =
    "\\System\\CurrentControlSet\\Services\\Lumetrak\\Enum";
// The driver key of the second-generation camera link.
inline constexpr const char* kCrvn2EnumKey = "\\System\\CurrentControlSet\\Services\\Crvn2\\Enum";

// Publishes Count under both camera keys as the number of cameras of each line in CORVANE_SIM,
// and under the second-generation link's key as the number of identifiers in CRVN2_SIM.
void PublishSimulatedCameraCounts();

}  // namespace platform::registry
