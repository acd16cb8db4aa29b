// The camera editor, the auto-switch display and the stale-image warning, opened and driven by
// the simulated camera's messages, with a recording handler acting as the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camera-link/cam_slots.h"
#include "camera-link/editor_dialogs.h"
#include "camera-link/hotplug.h"
#include "platform/messages.h"
#include "sim_fixture.h"

namespace {

namespace ui = platform::ui;
using corvane::FocusText;
using corvane::LevelText;
using corvane::RangeText;

// Waits in real time, whatever the tick scale.
bool WaitFor(const std::function<bool()>& done) {
    // The condition is tested before the deadline, so one that already holds returns without a
    // sleep, and one that never holds costs the test ten seconds before it fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct TextCase {
    int value;
    const char* level;
    const char* range;
};

TEST(EditTexts, LevelAndRangeDigits) {
    // A level has a place for the sign and at least four digits; in the longer values a space
    // stands where the plus was: 123 gives "+0123", 1234 gives " 1234". A range has no sign place,
    // so 12 gives "0012". A fifth digit, as in 10000, lengthens the text instead of being cut.
    const TextCase cases[] = {{-5, "-0005", ""},      {5, "+0005", "0005"},
                              {0, "+0000", "0000"},   {12, "+0012", "0012"},
                              {123, "+0123", "0123"}, {1234, " 1234", "1234"},
                              {-42, "-0042", ""},     {-273, "-0273", ""},
                              {-9, "-0009", ""},      {10000, " 10000", "10000"}};
    for (const TextCase& c : cases) {
        EXPECT_EQ(LevelText(c.value), c.level) << c.value;
        EXPECT_EQ(RangeText(c.value, ""), c.range) << c.value;
    }
    // The second argument is what comes back for a negative value, here "0007" unchanged.
    EXPECT_EQ(RangeText(-1, "0007"), "0007") << "negative ranges leave the text";
}

// Focus texts have four digits before the point and two after it. As a float, 2.51 lies slightly
// below 2.51, so cutting its decimals off would show 0002.50; the text has to be rounded.
TEST(EditTexts, FocusDigits) {
    EXPECT_EQ(FocusText(2.5f), "0002.50");
    EXPECT_EQ(FocusText(2.51f), "0002.51");
    EXPECT_EQ(FocusText(12.25f), "0012.25");
    EXPECT_EQ(FocusText(123.5f), "0123.50");
    EXPECT_EQ(FocusText(1234.5f), "1234.50");
}

// Fixture with camera 4711 plugged in, the link loaded and the camera open before a test starts.
// Its helpers find dialogs by resource number, wait for what a camera message does to them, and
// pick out the commands the camera received after a given moment.
class CameraDialogs : public testsupport::SimLink {
  protected:
    void SetUp() override {
        SimLink::SetUp();
        camera_ = Plug(4711);
        // The handle must be 0: tests below post requests for slot 0 to reach this camera, and for
        // slot 1 to name a slot without one.
        ASSERT_EQ(LoadAndOpen(4711), 0);
    }

    // The open dialog of this resource that the recorder saw last, or 0.
    ui::DialogId OpenDialog(int resource) const {
        ui::DialogId found = 0;
        for (const auto& [id, d] : ui_.Dialogs()) {
            if (d.open && d.name == std::to_string(resource)) found = id;
        }
        return found;
    }
    ui::DialogId WaitDialog(int resource) const {
        // The id is assigned inside the condition, so the value returned is the one that ended the
        // wait. After a time-out the failure is recorded, but the test goes on with id 0.
        ui::DialogId id = 0;
        EXPECT_TRUE(WaitFor([&] { return (id = OpenDialog(resource)) != 0; })) << resource;
        return id;
    }
    size_t DialogsSeen(int resource) const {
        // Closed dialogs are counted as well, so a second dialog that opened and vanished again
        // still shows up in the count. The local copy makes begin() and end() belong to one
        // container.
        const auto dialogs = ui_.Dialogs();
        return static_cast<size_t>(std::count_if(dialogs.begin(), dialogs.end(), [&](auto& d) {
            return d.second.name == std::to_string(resource);
        }));
    }
    // The editor for `message`, once its timer put the cursor on the last character.
    ui::DialogId OpenEditor(const char* message, sim::CorvaneCamera& camera) {
        camera.SendMessage(message);
        const ui::DialogId d = WaitDialog(corvane::kEditorDialog);
        EXPECT_TRUE(WaitFor([&] {
            const std::string text = ui::ItemText(d, corvane::kItemEditValue);
            // For "-0005" the wait ends with the cursor at index 4. A key sent earlier would act
            // on a cursor that the timer still moves.
            return !text.empty() && ui::ItemSelection(d, corvane::kItemEditValue).start ==
                                        static_cast<int>(text.size()) - 1;
        }));
        return d;
    }
    // A camera key, and the wait until the editor shows what it did; keys closer together than
    // 300 ms of ticks are not passed on.
    void Key(const char* key, const std::function<bool()>& shown) {
        // 320 leaves a margin of 20 over the 300 ms limit. The pause comes before the key, so a
        // test can call this repeatedly, or right after other messages, without a key being
        // dropped.
        platform::SleepMs(320);
        camera_->SendMessage(key);
        EXPECT_TRUE(WaitFor(shown)) << key;
    }
    int Cursor(ui::DialogId d) const { return ui::ItemSelection(d, corvane::kItemEditValue).start; }
    std::string Edit(ui::DialogId d) const { return ui::ItemText(d, corvane::kItemEditValue); }
    std::vector<std::string> CommandsSince(const sim::CorvaneCamera& camera, size_t from) const {
        // Callers take the number of commands before an action and pass it as `from`. The clamp to
        // the size turns a start beyond the end into an empty list instead of an invalid range.
        const auto all = camera.Commands();
        return {all.begin() + static_cast<ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    bool Closed(ui::DialogId d) const { return !ui::IsDialog(d); }

    // Faster keys; the camera still answers well within the commands' time-outs.
    platform::ScopedTimeScale fast_{2.0};
    std::shared_ptr<sim::CorvaneCamera> camera_;
};

TEST_F(CameraDialogs, LevelEditorSignKeyAndOk) {
    // The camera keeps its level in kelvin and the editor shows Celsius: 268.15 - 273.15 = -5,
    // hence "-0005" below. The setting has to be in place before the editor opens and asks for it.
    camera_->SetSetting("level", "268.15");
    const ui::DialogId d = OpenEditor("*d level", *camera_);
    EXPECT_EQ(ui::DialogTitle(d), "Simulation Kameraeditor - Level");
    EXPECT_EQ(ui::ItemText(d, corvane::kItemLabel), "Level [°C]:");
    EXPECT_TRUE(ui::DialogModal(d));
    EXPECT_EQ(Edit(d), "-0005");
    EXPECT_EQ(ui::FocusItem(d), corvane::kItemEditValue);
    // The cursor starts on index 4, the last digit, and four steps take it over 3, 2 and 1 to 0,
    // the sign.
    for (int position = 1; position <= 4; ++position) {
        Key("*dk left", [&] { return Cursor(d) == 4 - position; });
    }
    Key("*dk left", [&] { return true; });
    EXPECT_EQ(Cursor(d), 0) << "the cursor stops at the sign";
    // On index 0 the up key turns the sign over instead of raising a digit, so -5 becomes +5.
    Key("*dk up", [&] { return Edit(d) == "+0005"; });
    // Counted just before OK, so that what the editor asked for while opening stays out of the
    // comparison.
    const size_t before = camera_->Commands().size();
    ASSERT_TRUE(ui::UserPress(d, ui::IdOk));
    ASSERT_TRUE(WaitFor([&] { return Closed(d); }));
    // The order matters: the camera's own editor is ended first, then the new level is sent in
    // kelvin, 5 + 273.15 = 278.15.
    EXPECT_EQ(CommandsSince(*camera_, before),
              (std::vector<std::string>{":editend 1", ":level 278.15"}));
    EXPECT_EQ(corvane::Link().EditorDialog.load(), 0u);
    EXPECT_TRUE(ui_.Boxes().empty());
}

TEST_F(CameraDialogs, AbbrechenEndsTheCamerasEditorOnly) {
    const ui::DialogId d = OpenEditor("*d level", *camera_);
    ui::UserType(d, corvane::kItemEditValue, "25");
    const size_t before = camera_->Commands().size();
    ui::UserPress(d, ui::IdCancel);
    ASSERT_TRUE(WaitFor([&] { return Closed(d); }));
    // The 0 tells the camera that the edit was cancelled, where OK sends 1. No ":level" follows,
    // so the typed 25 is dropped.
    EXPECT_EQ(CommandsSince(*camera_, before), std::vector<std::string>{":editend 0"});
}

TEST_F(CameraDialogs, TextsThatAreNoValueGetABox) {
    // Each text fails in its own way: "abc" is no number, "inf" and "nan" can be parsed but are
    // not finite, "1e39" exceeds the largest float of about 3.4e38, and -300 °C would be -26.85 K,
    // below absolute zero.
    for (const char* text : {"abc", "inf", "nan", "1e39", "-300"}) {
        // Without clearing the recorder, the boxes of earlier rounds would add up and the count of
        // one would fail from the second text on.
        ui_.Clear();
        const ui::DialogId d = OpenEditor("*d level", *camera_);
        ui::UserType(d, corvane::kItemEditValue, text);
        const size_t before = camera_->Commands().size();
        ui::UserPress(d, ui::IdOk);
        ASSERT_TRUE(WaitFor([&] { return Closed(d); }));
        // OK still ends the camera's editor with 1, but no level command follows a text that was
        // refused.
        EXPECT_EQ(CommandsSince(*camera_, before), std::vector<std::string>{":editend 1"}) << text;
        const auto boxes = ui_.Boxes();
        ASSERT_EQ(boxes.size(), 1u) << text;
        EXPECT_EQ(boxes[0].caption, "Falsche Eingabe!");
        EXPECT_EQ(boxes[0].text, "Level");
        EXPECT_EQ(boxes[0].icon, ui::Icon::Warning);
        EXPECT_EQ(boxes[0].owner, d);
    }
}

TEST_F(CameraDialogs, RangeDownStopsAtTwo) {
    camera_->SetSetting("range", "3.0");
    const ui::DialogId d = OpenEditor("*d range", *camera_);
    EXPECT_EQ(ui::DialogTitle(d), "Simulation Kameraeditor - Range");
    EXPECT_EQ(ui::ItemText(d, corvane::kItemLabel), "Range [K]:");
    EXPECT_EQ(Edit(d), "0003");
    Key("*dk left", [&] { return Cursor(d) == 2; });
    // The cursor stands on the tens place, yet down from 3 gives 2: the lower limit takes the
    // place of a result below it.
    Key("*dk down", [&] { return Edit(d) == "0002"; });
    Key("*dk right", [&] { return Cursor(d) == 3; });
    Key("*dk up", [&] { return Edit(d) == "0003"; });
    const size_t before = camera_->Commands().size();
    Key("*dk ok", [&] { return Closed(d); });
    EXPECT_EQ(CommandsSince(*camera_, before), std::vector<std::string>{":range 3.0"})
        << "the camera's OK key applies without ending the camera's editor";
}

TEST_F(CameraDialogs, FocusStepsInHundredths) {
    camera_->SetSetting("distance", "2.50");
    const ui::DialogId d = OpenEditor("*d focus", *camera_);
    EXPECT_EQ(ui::DialogTitle(d), "Simulation Kameraeditor - Focus");
    EXPECT_EQ(Edit(d), "0002.50");
    // The cursor starts on the last character, the hundredths, so one step up adds 0.01.
    Key("*dk up", [&] { return Edit(d) == "0002.51"; });
    const size_t before = camera_->Commands().size();
    // The camera's escape key closes the dialog without any command, unlike the Cancel button,
    // which sends ":editend 0".
    Key("*dk esc", [&] { return Closed(d); });
    EXPECT_TRUE(CommandsSince(*camera_, before).empty());
}

TEST_F(CameraDialogs, CameraValuesBeyondIntShowError) {
    // 1e30 fits a float but not an int, so there are no digits to show. The word "Error" stands in
    // the field instead, and OpenEditor still finds the cursor on its last letter.
    camera_->SetSetting("level", "1e30");
    const ui::DialogId d = OpenEditor("*d level", *camera_);
    EXPECT_EQ(Edit(d), "Error");
    ui::UserPress(d, ui::IdCancel);
    ASSERT_TRUE(WaitFor([&] { return Closed(d); }));
}

TEST_F(CameraDialogs, ASecondRequestBringsTheOpenEditorForward) {
    const ui::DialogId d = OpenEditor("*d level", *camera_);
    // With no window active, the wait below can end only when the second request activates the
    // editor; otherwise it might hold from the start.
    platform::SetActiveWindow(0);
    camera_->SendMessage("*d range");
    EXPECT_TRUE(WaitFor([&] { return platform::GetActiveWindow() == d; }));
    EXPECT_EQ(DialogsSeen(corvane::kEditorDialog), 1u) << "editors never nest";
    ui::UserPress(d, ui::IdCancel);
    ASSERT_TRUE(WaitFor([&] { return Closed(d); }));
    // Closed, the next request opens a new one.
    const ui::DialogId next = OpenEditor("*d range", *camera_);
    EXPECT_NE(next, d);
    ui::UserPress(next, ui::IdCancel);
    ASSERT_TRUE(WaitFor([&] { return Closed(next); }));
}

TEST_F(CameraDialogs, WithoutAConnectedCameraNothingIsAskedOrSent) {
    // The request of a slot whose camera is not connected.
    platform::PostMessage(corvane::Link().HiddenWindow.load(), platform::WM_COMMAND,
                          corvane::kCmdEditor, corvane::RoutedParam(1, corvane::kEditLevel));
    // OpenEditor cannot be used here: it sends a camera message and waits for a text, while this
    // field stays empty.
    const ui::DialogId d = WaitDialog(corvane::kEditorDialog);
    EXPECT_EQ(Edit(d), "");
    const size_t before = camera_->Commands().size();
    // 20 is a valid level, so the missing command and the missing warning box both come from the
    // slot without a camera, not from the text.
    ui::UserType(d, corvane::kItemEditValue, "20");
    ui::UserPress(d, ui::IdOk);
    ASSERT_TRUE(WaitFor([&] { return Closed(d); }));
    EXPECT_EQ(camera_->Commands().size(), before);
    EXPECT_TRUE(ui_.Boxes().empty());
}

TEST_F(CameraDialogs, TheEditorTalksToTheCameraWhoseMessageOpenedIt) {
    auto second = Plug(4712);
    // The second camera was plugged in after the link was loaded, so the search runs again before
    // it is opened. It gets handle 1.
    ASSERT_EQ(crvn_find_cameras_fast(nullptr, nullptr), LINK_OK);
    ASSERT_EQ(crvn_open_connect(4712), 1);
    second->SetSetting("level", "293.15");
    // Taken before the editor opens, so that the last check covers the whole edit: opening, keys
    // and OK must send nothing to the first camera.
    const size_t firstBefore = camera_->Commands().size();
    const ui::DialogId d = OpenEditor("*d level", *second);
    EXPECT_EQ(Edit(d), "+0020");
    // The other camera's keys do not move this editor.
    platform::SleepMs(320);
    camera_->SendMessage("*dk up");
    // Gives the first camera's key time to act if it wrongly did, and keeps the next key from
    // being dropped for coming too soon after it.
    platform::SleepMs(320);
    second->SendMessage("*dk down");
    // From 20 one step down gives 19. Had the other camera's up key counted too, the text would be
    // back at "+0020" and the wait would fail.
    ASSERT_TRUE(WaitFor([&] { return Edit(d) == "+0019"; }));
    const size_t before = second->Commands().size();
    ui::UserPress(d, ui::IdOk);
    ASSERT_TRUE(WaitFor([&] { return Closed(d); }));
    EXPECT_EQ(CommandsSince(*second, before),
              (std::vector<std::string>{":editend 1", ":level 292.15"}));
    EXPECT_EQ(camera_->Commands().size(), firstBefore);
}

TEST_F(CameraDialogs, AutoSwitchDialogShowsAndFollowsTheSwitches) {
    camera_->SetSetting("autofocus", "1");
    // This message opens the dialog, but its "level 1" is not what the box shows: the state comes
    // from the camera's settings, where just autofocus was switched on.
    camera_->SendMessage("*a level 1");
    const ui::DialogId d = WaitDialog(corvane::kAutoSwitchDialog);
    EXPECT_EQ(ui::DialogTitle(d), "Simulation Anzeige Autoschalter");
    EXPECT_FALSE(ui::DialogModal(d));
    EXPECT_FALSE(ui::ItemChecked(d, corvane::kItemAutoLevel)) << "the camera's state at open";
    EXPECT_FALSE(ui::ItemChecked(d, corvane::kItemAutoRange));
    EXPECT_TRUE(ui::ItemChecked(d, corvane::kItemAutoFocus));
    for (int item : {corvane::kItemAutoLevel, corvane::kItemAutoRange, corvane::kItemAutoFocus}) {
        EXPECT_FALSE(ui::ItemEnabled(d, item));
    }
    // The same message again, now with the dialog open: this time it sets the box.
    camera_->SendMessage("*a level 1");
    camera_->SendMessage("*a range 1");
    camera_->SendMessage("*a focus 0");
    EXPECT_TRUE(WaitFor([&] {
        return ui::ItemChecked(d, corvane::kItemAutoLevel) &&
               ui::ItemChecked(d, corvane::kItemAutoRange) &&
               !ui::ItemChecked(d, corvane::kItemAutoFocus);
    }));
    EXPECT_EQ(DialogsSeen(corvane::kAutoSwitchDialog), 1u);
    // A request to open it that was under way while it opened only brings it forward.
    platform::SetActiveWindow(0);
    platform::PostMessage(corvane::Link().HiddenWindow.load(), platform::WM_COMMAND,
                          corvane::kCmdAutoSwitch, corvane::RoutedParam(0, 0));
    EXPECT_TRUE(WaitFor([&] { return platform::GetActiveWindow() == d; }));
    EXPECT_EQ(DialogsSeen(corvane::kAutoSwitchDialog), 1u) << "no second, orphaned dialog";
    ui::UserPress(d, ui::IdCancel);
    ASSERT_TRUE(WaitFor([&] { return Closed(d); }));
    // The stored id has to go back to 0 on closing, or the next switch message would find a dialog
    // that no longer exists instead of opening a new one.
    EXPECT_EQ(corvane::Link().AutoSwitchDialog.load(), 0u);
    camera_->SendMessage("*a range 0");
    const ui::DialogId again = WaitDialog(corvane::kAutoSwitchDialog);
    EXPECT_NE(again, d);
}

TEST_F(CameraDialogs, ARequestDuringAnotherDialogsSetUpWaitsForIt) {
    // The auto-switch dialog asks the camera at open, which pumps the thread's messages: the
    // editor must not open inside that set-up and hold it up.
    camera_->SetSetting("autorange", "1");
    camera_->SendMessage("*a level 1");
    // Sent right behind the first message, so that it can arrive while the auto-switch dialog is
    // still asking the camera.
    camera_->SendMessage("*d level");
    const ui::DialogId d = WaitDialog(corvane::kEditorDialog);
    const ui::DialogId a = WaitDialog(corvane::kAutoSwitchDialog);
    // Read without a wait: by the time the editor is open, the box must already show the camera's
    // answer.
    EXPECT_TRUE(ui::ItemChecked(a, corvane::kItemAutoRange)) << "its set-up was done first";
    ui::UserPress(d, ui::IdCancel);
    ASSERT_TRUE(WaitFor([&] { return Closed(d); }));
    ui::UserPress(a, ui::IdCancel);
    ASSERT_TRUE(WaitFor([&] { return Closed(a); }));
}

TEST_F(CameraDialogs, UnloadEndsAnOpenEditorAndTheAutoSwitchDialog) {
    camera_->SendMessage("*a level 1");
    const ui::DialogId a = WaitDialog(corvane::kAutoSwitchDialog);
    const ui::DialogId d = OpenEditor("*d level", *camera_);
    const size_t before = camera_->Commands().size();
    Unload();
    // Checked without a wait, because both dialogs must be gone when the unload returns.
    EXPECT_TRUE(Closed(d));
    EXPECT_TRUE(Closed(a));
    EXPECT_EQ(corvane::Hotplug().ListenAlive.load(), 0);
    const auto sent = CommandsSince(*camera_, before);
    // Other commands may be sent during an unload; what must be missing is the one that reports a
    // cancelled edit.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), ":editend 0"), 0) << "nobody pressed a button";
}

TEST_F(CameraDialogs, StaleWarningReopensAfterTheUserClosedIt) {
    platform::ScopedTimeScale faster(20.0);
    // The link is unloaded before the ini file is written and loaded again after it, so that the
    // new ErrorMsgTime is in force.
    Unload();
    WriteIni("[Isochron]\nErrorMsgTime=2\n[Version]\nProgAffinity=0\n");
    ASSERT_EQ(LoadAndOpen(4711), 0);
    ASSERT_EQ(crvn_image_grab(0, 1), LINK_OK);
    std::vector<uint8_t> record(1728 + 320 * 240 * 2);
    ASSERT_TRUE(WaitFor(
        [&] { return crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr) == LINK_OK; }));
    // At 0.01 frames per second the next frame is 100 s away, so the stream still runs but brings
    // nothing for the rest of the test.
    camera_->SetFrameRate(0.01);
    platform::SleepMs(3500);
    // Frames that came before the stall are handed out first.
    for (int i = 0; i < 10; ++i) {
        // The first call without a new frame ends the loop, and it is also the call that finds the
        // image stale and raises the warning.
        if (crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr) != LINK_OK) break;
    }
    // Looked up without a wait: the dialog is opened within the grab call, on this thread, which
    // is why the test pumps the messages itself further down.
    const ui::DialogId first = OpenDialog(corvane::kStaleDialog);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(ui::DialogTitle(first), "Error isochrone Bilddaten");
    EXPECT_EQ(ui::ItemText(first, corvane::kStaleItemLastImage).rfind("Letztes Bild", 0), 0u);
    crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr);
    EXPECT_EQ(DialogsSeen(corvane::kStaleDialog), 1u) << "one warning while it is open";
    // Commands are ignored; closing it, the user makes room for the next warning.
    platform::PostMessage(first, platform::WM_COMMAND, 2, 0);
    platform::PumpPending();
    EXPECT_TRUE(ui::IsDialog(first));
    ASSERT_TRUE(ui::UserClose(first));
    platform::PumpPending();
    EXPECT_TRUE(Closed(first));
    // The slot's entry is cleared when the dialog closes; while it is set, further grab calls open
    // no second warning.
    EXPECT_EQ(corvane::SlotAt(0).Acq.StaleWarning, 0u);
    crvn_image_grab_latest(0, record.data(), 0, nullptr, nullptr);
    const ui::DialogId second = OpenDialog(corvane::kStaleDialog);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    Unload();
    EXPECT_TRUE(Closed(second)) << "unload closes it";
}

}  // namespace
