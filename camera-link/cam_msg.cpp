/*
 * Sorts the blocks a camera sends on its own by their first byte. Texts beginning with '*' or '!'
 * are routed to the library's windows and then queued for PopMessage, while other blocks are taken
 * as calibration headers and stored in the slot's HeaderPuffer. Shutter news, from a header or a
 * "*nuc" text, updates NucTimeTable. Routing only posts window commands, so reception does not
 * wait for a dialog to handle them.
 */
#include "camera-link/cam_msg.h"

#include <array>
#include <cstring>

#include "camera-link/cam_slots.h"
#include "camera-link/crvn_dev.h"
#include "camera-link/editor_dialogs.h"
#include "camera-link/header_puffer.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "protocol/ulx_header.h"

namespace corvane {

namespace bus = platform::bus1394;

CamMsg::CamMsg(CrvnDev& owner, CameraSlot& slot)
    : CamReceiver(owner, reg::kMessageAddress, kRequestCount, CrvnDev::kFlagMessageAddress),
      slot_(slot) {}

CamMsg::~CamMsg() {
    Stop();
}

bool CamMsg::OnRequestComplete(bus::IoRequest& request) {
    return ParseMessage(request.status(), request.buffer(),
                        std::min<uint32_t>(request.transferred(), request.size()));
}

CamStatus CamMsg::PopMessage(char* text) {
    return ring_.Pop(text) ? CamStatus::Ok : CamStatus::NoMessage;
}

bool CamMsg::ParseMessage(uint32_t status, const uint8_t* block, uint32_t bytes) {
    if (status != bus::kOk) return false;
    std::array<uint8_t, kBlockBytes + 4> staging{};
    // Swapping works on whole quadlets, so 5 bytes are handled as 8. The cap keeps the swap out of
    // the four spare bytes at the end of staging.
    const uint32_t swapped = std::min<uint32_t>((bytes + 3) & ~3u, kBlockBytes);
    platform::SwapQuadlets(staging.data(), block, swapped);

    if (staging[0] != '*' && staging[0] != '!') {
        // A header block. One that arrives before the slot's buffers exist, or that is too
        // short to hold a whole header, is dropped.
        HeaderPuffer* puffer = slot_.Puffer.load();
        // Returning true gives up only this block; false would end reception.
        if (puffer == nullptr || bytes < kHeaderBlockHeaderOffset + kUlxHeaderSize) return true;
        const uint8_t* header = staging.data() + kHeaderBlockHeaderOffset;
        puffer->Store(staging[0], header);
        platform::DebugOutF(
            "Header: Index=%x Level=%.2f Range=%.2f (%.1f,%.1f,%.1f) Lastshut=%d CamTemp=%.2f\n",
            staging[0], ulx::Level.Get(header), ulx::Range.Get(header),
            platform::LoadLEFloat(header + 308), platform::LoadLEFloat(header + 312),
            platform::LoadLEFloat(header + 316), ulx::Lastshut.Get(header),
            ulx::CamTemp.Get(header) - 273.15);
        // Counts back from now to the last shutter event: at tick 500000 a Lastshut of 20 stores
        // 480.
        slot_.NucTimeTable = platform::TickCount() / 1000 - ulx::Lastshut.Get(header);
        return true;
    }

    const char* text = reinterpret_cast<const char*>(staging.data());  // zero-terminated: staging
                                                                       // has 4 spare zero bytes
    if (std::strncmp(text, "*nuc", 4) == 0) {
        // The shutter event is taken as happening now, and the text ends here, neither routed nor
        // queued.
        slot_.NucTimeTable = platform::TickCount() / 1000;
        return true;
    }
    platform::DebugOutF("Message: %s\n", text);
    Route(text);
    ring_.Push(text);
    platform::DebugOutF("%.99s\n", text);
    return true;
}

void CamMsg::Route(const char* text) {
    LinkState& link = Link();
    const platform::Hwnd hidden = link.HiddenWindow.load();
    const platform::Hwnd autoSwitch = link.AutoSwitchDialog.load();
    const platform::Hwnd editor = link.EditorDialog.load();
    // The dialogs talk to the camera whose message opened them, and follow only its messages.
    const int slot = slot_.Index;

    if (hidden != 0) {
        // A text must match exactly, and its position plus one is posted, so "*d range" sends 2.
        static constexpr const char* kEditorTexts[] = {"*d level", "*d range", "*d focus"};
        for (int i = 0; i < 3; ++i) {
            if (std::strcmp(text, kEditorTexts[i]) == 0) {
                platform::PostMessage(hidden, platform::WM_COMMAND, kCmdEditor,
                                      RoutedParam(slot, i + 1));
            }
        }
    }
    // An open dialog gets 1 to 6 for an exact match, and only from its own camera. Without a
    // dialog, any text beginning with "*a" goes to the hidden window with 0 instead.
    if (autoSwitch != 0) {
        static constexpr const char* kSwitchTexts[] = {"*a level 0", "*a level 1", "*a range 0",
                                                       "*a range 1", "*a focus 0", "*a focus 1"};
        for (int i = 0; i < 6; ++i) {
            if (std::strcmp(text, kSwitchTexts[i]) == 0 && AutoSwitchCameraSlot() == slot) {
                platform::PostMessage(autoSwitch, platform::WM_COMMAND, kCmdAutoSwitch,
                                      RoutedParam(slot, i + 1));
            }
        }
    } else if (std::strncmp(text, "*a", 2) == 0 && hidden != 0) {
        platform::PostMessage(hidden, platform::WM_COMMAND, kCmdAutoSwitch, RoutedParam(slot, 0));
    }
    // Key texts up to 300 ms after the last posted key are not posted, though ParseMessage still
    // queues them. Only a matching key renews the tick, so other texts do not lengthen the pause.
    if (editor != 0 && EditorCameraSlot() == slot && platform::TickCount() - lastKeyTick_ > 300) {
        static constexpr const char* kKeys[] = {"*dk up",    "*dk down", "*dk left",
                                                "*dk right", "*dk ok",   "*dk esc"};
        for (uintptr_t i = 0; i < 6; ++i) {
            if (std::strcmp(text, kKeys[i]) == 0) {
                // The command numbers follow the order of kKeys: "*dk left" has index 2 and is
                // posted as 259.
                platform::PostMessage(editor, platform::WM_COMMAND, kCmdKeyUp + i, 0);
                lastKeyTick_ = platform::TickCount();
            }
        }
    }
}

}  // namespace corvane
