/*
 * Drives dialogs through the calls that stand for a user and checks what reaches the dialog
 * procedure, the stored items and the recorder. Typing, pressing and closing are queued, and the
 * thread that owns the dialog applies them when it pumps: through PumpUntil for a modeless dialog,
 * inside DialogBox for a modal one. The procedures capture test locals by reference, so a dialog
 * has to be gone before those locals are. One test installs no recorder and reads stderr instead,
 * to see what the default handler does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "support/ui_recorder.h"

namespace {

using namespace platform;
using namespace platform::ui;

// One static template, returned by reference, serves all the tests here. Edit field 10 starts as
// "12", which later shows that typed text has not been applied yet.
const DialogTemplate& Editor() {
    static const DialogTemplate t{7,
                                  "Edit",
                                  186,
                                  95,
                                  "MS Sans Serif",
                                  8,
                                  {{1, ItemKind::Button, "OK"},
                                   {2, ItemKind::Button, "Abbrechen"},
                                   {10, ItemKind::Edit, "12"},
                                   {11, ItemKind::CheckBox, "Auto"},
                                   {12, ItemKind::Static, "Label"}}};
    return t;
}

// What a dialog procedure saw, in order.
struct Seen {
    std::vector<std::pair<uint32_t, uintptr_t>> messages;
    // The returned procedure holds this, so the Seen must outlive the dialog. It answers 0 to
    // everything, except 1 to WM_CLOSE when handleClose is set.
    DialogProc Proc(bool handleClose = false) {
        return [this, handleClose](DialogId, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
            messages.emplace_back(m, w);
            return m == WM_CLOSE && handleClose ? 1 : 0;
        };
    }
};

// Pumps on the calling thread, which therefore has to be the one that owns the dialog. The
// unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 it gives 32. A
// timeout returns silently, so callers check the result themselves.
void PumpUntil(const std::function<bool()>& done) {
    const uint32_t start = TickCount();
    while (!done() && TickCount() - start < 5000) {
        WaitMessage(20);
        PumpPending();
    }
}

TEST(Dialogs, ItemsKeepTextsChecksSelectionAndEnableState) {
    testsupport::UiRecorder recorder;
    Seen seen;
    const DialogId d = CreateDialog(Editor(), 0, seen.Proc());
    ASSERT_NE(d, 0u);
    // Nothing has been pumped yet, so this message was delivered inside CreateDialog.
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(seen.messages[0].first, WM_INITDIALOG);
    EXPECT_EQ(DialogResource(d), 7);
    EXPECT_FALSE(DialogModal(d));
    EXPECT_EQ(ItemText(d, 12), "Label");
    EXPECT_TRUE(SetDialogTitle(d, "Neu"));
    EXPECT_TRUE(SetItemText(d, 10, "+0005"));
    // "+0005" has five characters, so 4 to 5 covers the last digit, and the end of 99 asked for
    // below comes back as 5.
    EXPECT_TRUE(SelectText(d, 10, 4, 5));
    EXPECT_EQ(ItemSelection(d, 10).start, 4);
    EXPECT_EQ(ItemSelection(d, 10).end, 5);
    EXPECT_TRUE(SelectText(d, 10, 3, 99));
    EXPECT_EQ(ItemSelection(d, 10).end, 5) << "held to the text";
    EXPECT_FALSE(SelectText(d, 12, 0, 1)) << "only edit fields have a selection";
    EXPECT_TRUE(SetItemChecked(d, 11, true));
    EXPECT_TRUE(ItemChecked(d, 11));
    EXPECT_FALSE(SetItemChecked(d, 12, true));
    EXPECT_FALSE(SetItemText(d, 99, "x")) << "no such item";
    EXPECT_TRUE(EnableItem(d, 1, false));
    EXPECT_FALSE(UserPress(d, 1)) << "a disabled button cannot be pressed";
    EXPECT_FALSE(UserPress(d, 12)) << "a static text is no button";
    EXPECT_FALSE(UserType(d, 12, "x"));

    // A copy taken while the dialog is open; the check after DestroyDialog has to ask the recorder
    // again.
    const auto shown = recorder.Dialogs().at(d);
    EXPECT_EQ(shown.name, "7");
    EXPECT_EQ(shown.title, "Neu");
    EXPECT_EQ(shown.items.at(10), "+0005");
    EXPECT_TRUE(shown.checks.at(11));
    EXPECT_TRUE(DestroyDialog(d));
    EXPECT_FALSE(IsDialog(d));
    // The recorder keeps its entry for a destroyed dialog, while the dialog calls themselves no
    // longer find it and ItemText gives an empty string.
    EXPECT_FALSE(recorder.Dialogs().at(d).open);
    EXPECT_EQ(ItemText(d, 12), "");
}

TEST(Dialogs, WhatTheUserDoesArrivesWhenTheDialogsThreadPumps) {
    testsupport::UiRecorder recorder;
    Seen seen;
    const DialogId d = CreateDialog(Editor(), 0, seen.Proc());
    std::thread user([&] {
        EXPECT_TRUE(UserType(d, 10, "3.5"));
        EXPECT_TRUE(UserPress(d, 1));
        EXPECT_TRUE(UserClose(d));
    });
    // After the join all three inputs are surely posted, so the old text below proves queueing and
    // not a lucky race.
    user.join();
    EXPECT_EQ(ItemText(d, 10), "12") << "nothing happens before the thread pumps";
    // Four messages: one from creation, one from the press and two from the close. The typed text
    // changes the item without a message to the procedure.
    PumpUntil([&] { return seen.messages.size() >= 4; });
    EXPECT_EQ(ItemText(d, 10), "3.5");
    EXPECT_EQ(ItemSelection(d, 10).start, 3) << "the caret after the typed text";
    EXPECT_EQ(FocusItem(d), 10);
    const std::vector<std::pair<uint32_t, uintptr_t>> expected = {
        {WM_INITDIALOG, 0}, {WM_COMMAND, 1}, {WM_CLOSE, 0}, {WM_COMMAND, IdCancel}};
    EXPECT_EQ(seen.messages, expected) << "an unhandled close is the cancel button";
    DestroyDialog(d);
}

TEST(Dialogs, ModalLoopPumpsItsThreadUntilEndDialog) {
    ScopedTimeScale fast(10.0);
    testsupport::UiRecorder recorder;
    // Another window of the thread keeps getting its messages while the dialog runs.
    std::atomic<int> other{0};
    // Counts commands only, so other messages to this window do not disturb the expected 1.
    const Hwnd window = CreateWindow("Other", [&](Hwnd, uint32_t m, uintptr_t, intptr_t) {
        if (m == WM_COMMAND) ++other;
        return 0;
    });
    std::vector<uint32_t> ticks;
    // Posted once the dialog is open. The test does not pump after DialogBox returns, so only the
    // modal loop can have delivered it.
    recorder.OnOpen([&](DialogId d) {
        EXPECT_TRUE(DialogModal(d));
        PostMessage(window, WM_COMMAND, 5, 0);
    });
    const intptr_t result =
        DialogBox(Editor(), 0, [&](DialogId d, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
            if (m == WM_INITDIALOG) SetTimer(d, 1, 100);
            if (m == WM_TIMER && w == 1) {
                ticks.push_back(TickCount());
                // The timer is stopped first, so no fourth tick can be counted while the queued
                // input waits. Typing is queued before the press, so the text is in place when
                // button 2 ends the dialog.
                if (ticks.size() == 3) {
                    KillTimer(d, 1);
                    UserType(d, 10, "typed");
                    UserPress(d, 2);
                }
            }
            if (m == WM_COMMAND && w == 2) EndDialog(d, 42);
            return 0;
        });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(ticks.size(), 3u);
    EXPECT_EQ(other.load(), 1);
    // The test never stored the dialog's id, so it takes the single entry the recorder holds.
    const auto dialogs = recorder.Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs.begin()->second.items.at(10), "typed");
    EXPECT_FALSE(dialogs.begin()->second.open) << "the window goes when the loop ends";
    DestroyWindow(window);
}

TEST(Dialogs, TheDefaultHandlerPressesNothingAndPostCloseEndsTheLoop) {
    // Written by the owner thread and read by this one, hence atomic. The result starts at -7 so
    // that a value never stored cannot pass for IdCancel.
    std::atomic<DialogId> opened{0};
    std::atomic<bool> commandRan{false};
    std::atomic<intptr_t> result{-7};
    // Capturing starts before the owner thread exists and ends after its join, so everything that
    // thread prints falls in between.
    testing::internal::CaptureStderr();
    std::thread owner([&] {
        result = DialogBox(Editor(), 0, [&](DialogId d, uint32_t m, uintptr_t, intptr_t) {
            if (m == WM_INITDIALOG) opened = d;
            if (m == WM_COMMAND) commandRan = true;
            return intptr_t{0};
        });
    });
    const uint32_t start = TickCount();
    while (opened.load() == 0 && TickCount() - start < 5000) SleepMs(5);
    ASSERT_NE(opened.load(), 0u);
    // Leaves a default handler that did press a button time to show it.
    SleepMs(100);
    EXPECT_TRUE(IsDialog(opened.load())) << "nobody pressed anything";
    EXPECT_TRUE(PostCloseDialog(opened.load()));
    owner.join();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.load(), IdCancel);
    EXPECT_FALSE(commandRan.load()) << "closed without running the dialog's commands";
    EXPECT_FALSE(IsDialog(opened.load()));
    EXPECT_EQ(printed, "[Edit] (dialog 7)\n");
}

TEST(Dialogs, ADestroyedDialogTakesItsTimersAlong) {
    ScopedTimeScale fast(10.0);
    testsupport::UiRecorder recorder;
    int fired = 0;
    const DialogId d = CreateDialog(Editor(), 0, [&](DialogId, uint32_t m, uintptr_t, intptr_t) {
        if (m == WM_TIMER) ++fired;
        return intptr_t{0};
    });
    SetTimer(d, 1, 50);
    DestroyDialog(d);
    SleepMs(200);
    // No pump ran between SetTimer and here, and the sleep is four times the timer's period, so a
    // surviving timer would show up in this call.
    EXPECT_EQ(PumpPending(), 0);
    EXPECT_EQ(fired, 0);
}

}  // namespace
