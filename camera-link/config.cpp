#include "camera-link/config.h"

namespace corvane {

const platform::Guid kCorvaneInterface = *platform::Guid::Parse("{A4786125-13A4-46A0-BE64-D0F79F8D332C}");
const platform::Guid kLumetraInterface = *platform::Guid::Parse("{73B2915E-8C25-4BF8-8B02-A9D51F7D369D}");

CorvaneConfig& Config() {
    static CorvaneConfig config;
    return config;
}

std::string& IniPath() {
    static std::string path;
    return path;
}

void ReadOpenSettings() {
    // Corvane.ini is read through the profile engine once the library start-up reads it; until
    // then the keys keep their defaults.
}

void ReadDisplaySettings() {}

const platform::Guid& CameraInterfaceGuid() {
    return Config().Lumetra.load() == 1 ? kLumetraInterface : kCorvaneInterface;
}

uint32_t CameraProductBits() {
    return Config().Lumetra.load() == 1 ? kLumetraProductBits : kCorvaneProductBits;
}

}  // namespace corvane
