// The table of bus backends: the load takes the bus of the first backend, in rank order, that
// offers one. This program links no backend of its own, so the table holds what the test
// registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/bus_backends.h"

namespace {

namespace bus = platform::bus1394;

// A bus that only tells which backend made it.
class TaggedBus final : public bus::Bus {
  public:
    explicit TaggedBus(uint32_t tag) : tag_(tag) {}
    std::unique_ptr<bus::DeviceList> OpenDeviceList(const platform::Guid&) override {
        return nullptr;
    }
    uint32_t CountDevices(const platform::Guid&) override { return tag_; }

  private:
    uint32_t tag_;
};

std::shared_ptr<bus::Bus> NoBus() {
    return nullptr;
}
std::shared_ptr<bus::Bus> EarlyBus() {
    return std::make_shared<TaggedBus>(1);
}
std::shared_ptr<bus::Bus> LateBus() {
    return std::make_shared<TaggedBus>(2);
}

TEST(BusBackends, TheFirstBackendInRankOrderThatOffersABusIsTaken) {
    EXPECT_EQ(bus::OpenRegisteredBus(), nullptr) << "no backend, no bus";
    ASSERT_TRUE(bus::RegisterBusBackend({"late", 5, &LateBus}));
    ASSERT_TRUE(bus::RegisterBusBackend({"none", 0, &NoBus}));
    ASSERT_TRUE(bus::RegisterBusBackend({"early", 1, &EarlyBus}));
    EXPECT_FALSE(bus::RegisterBusBackend({"nothing to open", 0, nullptr}));

    const char* name = nullptr;
    const std::shared_ptr<bus::Bus> taken = bus::OpenRegisteredBus(&name);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->CountDevices(platform::Guid{}), 1u);
    EXPECT_EQ(std::string(name), "early");

    // The table is small and fixed: a backend beyond it is refused, the others stay.
    int more = 0;
    while (more <= bus::kMaxBusBackends && bus::RegisterBusBackend({"more", 9, &LateBus})) ++more;
    EXPECT_EQ(more, bus::kMaxBusBackends - 3);
    EXPECT_EQ(bus::OpenRegisteredBus()->CountDevices(platform::Guid{}), 1u);

    // CORVANE_BUS asks the backend it names alone, whatever its rank.
    const struct {
        const char* setting;
        uint32_t tag;  // 0: no bus
    } forced[] = {{"late", 2}, {"early", 1}, {"none", 0}, {"unknown", 0}, {"", 1}};
    for (const auto& f : forced) {
        setenv("CORVANE_BUS", f.setting, 1);
        const std::shared_ptr<bus::Bus> bus = bus::OpenRegisteredBus();
        EXPECT_EQ(bus ? bus->CountDevices(platform::Guid{}) : 0u, f.tag) << f.setting;
    }
    unsetenv("CORVANE_BUS");
}

}  // namespace
