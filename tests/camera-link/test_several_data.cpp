// Data blocks that the simulated camera prepares on ":gd" and the link hands to the caller.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "camera-link/several_data.h"
#include "platform/clock.h"
#include "sim_fixture.h"

namespace {

constexpr uint16_t kSerial = 4712;
// The same address as the decimal 24576 in the canned ":gd" answers below.
constexpr uint32_t kBlockAddress = 0x6000;

// Get keeps every block it receives in held, and TearDown frees them and checks that the link's
// table is empty. A test that frees a block itself has to take it out of held.
class SeveralData : public testsupport::SimLink {
  protected:
    void SetUp() override {
        SimLink::SetUp();
        camera = Plug(kSerial);
        handle = LoadAndOpen(kSerial);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use handle
        // without checking it.
        ASSERT_GE(handle, 0);
    }

    void TearDown() override {
        // The blocks are freed before the base class takes the link down, and the count that
        // follows fails a test that left a block in the table without recording it.
        for (void* block : held) crvn_getseveraldata_free(0, block);
        EXPECT_EQ(corvane::TheDataBlockTable().Count(), 0);
        SimLink::TearDown();
    }

    // From now on the camera answers every ":gd" with `answer` and records what it was asked.
    void Answer(std::optional<std::string> answer) {
        // The handler outlives this call, so it holds its own copy of the answer. An empty
        // optional means that the camera gives no answer at all.
        camera->SetCommandHandler(":gd",
                                  [this, answer](sim::CorvaneCamera&, std::string_view args) {
                                      asked.emplace_back(args);
                                      return answer;
                                  });
    }

    // Fetches a block and sets length to -1 first, so a test that expects 0 after a failure knows
    // the link wrote it. Only a successful result adds the pointer to held; last is set either
    // way.
    int32_t Get(int32_t kind, const char* name = nullptr, int32_t timeoutMs = 2000) {
        void* data = nullptr;
        length = -1;
        const int32_t result =
            crvn_getseveraldata_async(handle, &data, kind, timeoutMs, name, &length);
        if (result == LINK_OK) held.push_back(data);
        last = data;
        return result;
    }

    // Clock time runs twenty times faster for the whole test, which keeps the timeouts short in
    // real time.
    platform::ScopedTimeScale fast{20.0};
    std::shared_ptr<sim::CorvaneCamera> camera;
    int32_t handle = -1;
    int32_t length = -1;
    void* last = nullptr;
    std::vector<void*> held;
    std::vector<std::string> asked;
};

// Transfers move whole quadlets of four bytes, so five bytes need two of them. The block handed
// out is then eight bytes long, and the three bytes beyond the announced length must be cleared.
TEST_F(SeveralData, FiveBytesTravelAsTwoDataQuadletsAndComeBackZeroPadded) {
    // The quadlet after the block must stay on the camera: reading it would overrun the block.
    camera->SetMemory(kBlockAddress, {0x44332211, 0x88776655, 0xDEADBEEF});
    Answer("!gd 24576,5");
    ASSERT_EQ(Get(0), LINK_OK);
    EXPECT_EQ(length, 5);
    // Without a name the command carries the kind alone, with no trailing comma.
    EXPECT_EQ(camera->Commands().back(), ":gd 0");

    const auto transfers = camera->Transfers();
    ASSERT_FALSE(transfers.empty());
    EXPECT_EQ(transfers.back()[0], 0xCAAA5200u) << "a register block read";
    EXPECT_EQ(transfers.back()[1], 8u) << "two data quadlets, the address quadlet not counted";
    EXPECT_EQ(transfers.back()[6], kBlockAddress);

    std::array<uint8_t, 8> bytes{};
    std::memcpy(bytes.data(), last, bytes.size());
    // 0x44332211 is stored low byte first as 11 22 33 44. Of 0x88776655 only 55 belongs to the
    // block; 66 77 88 came over in the same quadlet and are zeroed.
    EXPECT_EQ(bytes, (std::array<uint8_t, 8>{0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0}));
}

// The simulated camera finds a block by the argument text of the command, so the key "2,kal_07"
// also checks how the link joins kind and name.
TEST_F(SeveralData, TheCameraPreparesTheBlockForItsKindAndName) {
    const std::vector<uint8_t> calibration = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    camera->SetSeveralData("2,kal_07", calibration);
    camera->SetSeveralData("1", {0xAB});
    ASSERT_EQ(Get(2, "kal_07"), LINK_OK);
    EXPECT_EQ(camera->Commands().back(), ":gd 2,kal_07");
    ASSERT_EQ(length, 9);
    // Nine bytes round up to three quadlets, so twelve bytes can be read and the last three must
    // be zero.
    std::vector<uint8_t> bytes(12);
    std::memcpy(bytes.data(), last, bytes.size());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));

    ASSERT_EQ(Get(1), LINK_OK);
    EXPECT_EQ(camera->Commands().back(), ":gd 1");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(*static_cast<const uint8_t*>(last), 0xAB);

    EXPECT_EQ(Get(2, "kal_08"), LINK_ERR_FAILED) << "a name the camera has no block for";
    EXPECT_EQ(Get(0), LINK_ERR_FAILED) << "a kind the camera has no block for";
    // The length is reset on failure, so the 1 of the earlier block does not remain.
    EXPECT_EQ(length, 0);
}

// Kinds run from 0 to 2, and kind 2 also needs a name that is not empty. Each refusal sets the
// length to 0, and the unchanged command count shows that the check comes before any traffic.
TEST_F(SeveralData, BadArgumentsAreRefusedBeforeAnyCommand) {
    struct Case {
        int32_t kind;
        const char* name;
        const char* what;
    };
    const Case cases[] = {{-1, nullptr, "kind below 0"},
                          {3, nullptr, "kind above 2"},
                          {2, nullptr, "kind 2 without a name"},
                          {2, "", "kind 2 with an empty name"}};
    const size_t commands = camera->Commands().size();
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.kind, c.name), LINK_ERR_FAILED) << c.what;
        EXPECT_EQ(length, 0) << c.what;
    }
    void* data = nullptr;
    EXPECT_EQ(crvn_getseveraldata_async(handle, nullptr, 0, 2000, nullptr, &length),
              LINK_ERR_FAILED);
    EXPECT_EQ(crvn_getseveraldata_async(handle, &data, 0, 2000, nullptr, nullptr), LINK_ERR_FAILED);
    EXPECT_EQ(camera->Commands().size(), commands) << "no command was sent";
    // An unknown handle has its own result code, apart from the general failure for bad arguments.
    EXPECT_EQ(crvn_getseveraldata_async(99, &data, 0, 2000, nullptr, &length), LINK_ERR_UNKNOWN);
    EXPECT_EQ(length, 0);
}

// A block needs an address and a length above zero. A zero address, a zero, negative or missing
// length, an error answer and silence all fail the same way, without starting a transfer.
TEST_F(SeveralData, AnswersWithoutAddressOrLengthHoldNoBlock) {
    const std::optional<std::string> answers[] = {"!gd 0,5",   "!gd 24576,0", "!gd 24576,-4",
                                                  "!gd 24576", "!ERR,2",      std::nullopt};
    const size_t transfers = camera->Transfers().size();
    for (const auto& answer : answers) {
        Answer(answer);
        // The shorter timeout matters for the last entry, where the camera never answers and the
        // call has to wait it out.
        EXPECT_EQ(Get(0, nullptr, 300), LINK_ERR_FAILED) << answer.value_or("(no answer)");
        EXPECT_EQ(length, 0) << answer.value_or("(no answer)");
    }
    EXPECT_EQ(camera->Transfers().size(), transfers);
    EXPECT_EQ(corvane::TheDataBlockTable().Count(), 0);
}

// Here the ":gd" answer is good and the block transfer after it fails. The caller gets the
// transfer's own code, 10 or 1, instead of LINK_ERR_FAILED, and the table keeps no entry.
TEST_F(SeveralData, AFailedTransferGivesItsResultAndHoldsNoBlock) {
    Answer("!gd 24576,5");
    sim::CorvaneCamera::Faults faults = camera->GetFaults();
    faults.noReadyMsg = true;
    camera->SetFaults(faults);
    EXPECT_EQ(Get(0), 10) << "no ready message";
    faults.noReadyMsg = false;
    faults.readyArgument = 3;
    camera->SetFaults(faults);
    EXPECT_EQ(Get(0), 1) << "a ready message that does not match";
    EXPECT_EQ(length, 0);
    EXPECT_EQ(corvane::TheDataBlockTable().Count(), 0);
}

// The table is filled to its limit, one block is freed from the middle, and its place is used
// again. Freeing all the others by address afterwards shows that no entry was lost or doubled when
// the rest moved.
TEST_F(SeveralData, TenBlocksAtMostAndFreeingMovesTheRestDown) {
    Answer("!gd 24576,5");
    for (int i = 0; i < corvane::DataBlockTable::kMaxBlocks; ++i) ASSERT_EQ(Get(0), LINK_OK) << i;
    const size_t commands = asked.size();
    EXPECT_EQ(Get(0), LINK_ERR_FAILED) << "the eleventh";
    EXPECT_EQ(asked.size(), commands) << "refused before the command";

    void* middle = held[4];
    // Taken out of held before the explicit free, so neither the loop below nor TearDown hands the
    // address in again.
    held.erase(held.begin() + 4);
    EXPECT_EQ(crvn_getseveraldata_free(0, middle), LINK_OK);
    EXPECT_EQ(crvn_getseveraldata_free(0, middle), LINK_ERR_FAILED) << "freed twice";
    ASSERT_EQ(Get(0), LINK_OK) << "a freed entry makes room";
    for (void* block : held) EXPECT_EQ(crvn_getseveraldata_free(0, block), LINK_OK);
    held.clear();
    EXPECT_EQ(corvane::TheDataBlockTable().Count(), 0);
}

// Blocks are recognised by their address in the table. Null and the address of a local variable
// are refused without being treated as a block.
TEST_F(SeveralData, FreeRefusesAddressesItDoesNotHold) {
    uint32_t own = 0;
    EXPECT_EQ(crvn_getseveraldata_free(0, nullptr), LINK_ERR_FAILED);
    EXPECT_EQ(crvn_getseveraldata_free(0, &own), LINK_ERR_FAILED);
}

}  // namespace
