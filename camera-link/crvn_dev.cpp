/*
 * Finds cameras on the bus, and connects one and carries its register traffic. Connect picks the
 * interface by GUID, does the handshake, gives the camera the host ID and starts the receivers;
 * Disconnect undoes this in reverse and also cleans up after a Connect that failed half-way. The
 * device list and the command handle are guarded by handleLock_, which is not recursive, so
 * WriteQuadlets, ReadQuadlet and OpenInterfaceHandle must not be called with it held. Long waits
 * work on a shared copy of the command handle instead of holding the lock.
 */
#include "camera-link/crvn_dev.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "camera-link/cam_answer.h"
#include "camera-link/cam_msg.h"
#include "camera-link/cam_write_data.h"
#include "camera-link/config.h"
#include "camera-link/link_ops.h"
#include "camera-link/receive_picture.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/ui.h"

namespace corvane {

namespace bus = platform::bus1394;

namespace {

// Enumeration and Connect both build their GUIDs here, so one reported by FindCameraDevices
// compares equal when it is passed to Connect.
GuidPair NodeGuid(const bus::ConfigInfo& info) {
    return GuidPair{platform::LoadBE32(info.data() + 16), platform::LoadBE32(info.data() + 12)};
}

}  // namespace

// A camera matches when every bit set in the masks is also set in its GUID; other bits are ignored
// and zero masks accept all. maskHi 0x0F00 takes 0x1F23 but not 0x0E00.
FindStatus FindCameraDevices(uint32_t maskHi, uint32_t maskLo, FoundCamList& found) {
    found.count = 0;
    std::unique_ptr<bus::DeviceList> list = bus::CurrentBus().OpenDeviceList(CameraInterfaceGuid());
    if (!list) return FindStatus::NoDeviceList;
    bool missingIndex = false;
    for (uint32_t index = 0; index <= bus::kMaxInterfaceIndex; ++index) {
        std::unique_ptr<bus::Device> device;
        const bus::Status status = list->Open(index, device);
        // A missing index does not end the search, since later ones may exist. It only changes the
        // result when no camera was found.
        if (status == bus::kNoSuchInterface) missingIndex = true;
        if (status != bus::kOk || !device) continue;
        bus::ConfigInfo info{};
        if (device->ReadConfigInfo(info) != bus::kOk) continue;
        const GuidPair guid = NodeGuid(info);
        if ((guid.hi & maskHi) != maskHi || (guid.lo & maskLo) != maskLo) continue;
        // Matches beyond kSlotCount are left out, and the result is still Found.
        if (found.count == kSlotCount) break;
        found.guids[found.count++] = guid;
    }
    if (found.count > 0) return FindStatus::Found;
    return missingIndex ? FindStatus::IndexMissing : FindStatus::NoneFound;
}

// Opens its own short-lived handle on interface 0, so it works without a connected camera.
bus::Status ForceBusReset(uint32_t flags) {
    std::unique_ptr<bus::DeviceList> list = bus::CurrentBus().OpenDeviceList(kCorvaneInterface);
    if (!list) return bus::kErrorGeneric;
    std::unique_ptr<bus::Device> device;
    const bus::Status opened = list->Open(0, device);
    if (opened != bus::kOk) return opened;
    if (!device) return bus::kErrorGeneric;
    return device->BusReset(flags);
}

CrvnDev::CrvnDev(CameraSlot& slot)
    : Slot(slot),
      writeData_(std::make_unique<CamWriteData>(*this)),
      answer_(std::make_unique<CamAnswer>(*this)),
      msg_(std::make_unique<CamMsg>(*this, slot)),
      picture_(std::make_unique<ReceivePicture>(*this, slot)) {}

CrvnDev::~CrvnDev() {
    // Receivers first: their threads use the handles below.
    picture_.reset();
    writeData_.reset();
    answer_.reset();
    msg_.reset();
}

// Gives the caller a further handle of its own on the connected interface. Null once Disconnect
// has dropped the device list, so users have to check it.
std::unique_ptr<bus::Device> CrvnDev::OpenInterfaceHandle() {
    std::lock_guard<std::mutex> guard(handleLock_);
    if (!devList_ || InterfaceIndex.load() < 0) return nullptr;
    std::unique_ptr<bus::Device> device;
    if (devList_->Open(static_cast<uint32_t>(InterfaceIndex.load()), device) != bus::kOk)
        return nullptr;
    return device;
}

// Takes host-order values and sends them big-endian. The lock is held for the whole bus call, so
// Disconnect cannot take command_ away in the middle and other register accesses wait their turn.
bus::Status CrvnDev::WriteQuadlets(uint32_t offset, const uint32_t* values, uint32_t count,
                                   uint32_t timeoutMs) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 4);
    for (uint32_t i = 0; i < count; ++i) platform::StoreBE32(bytes.data() + 4 * i, values[i]);
    bus::AsyncRequest request{offset, reg::kOffsetHigh, count * 4, 16};
    std::lock_guard<std::mutex> guard(handleLock_);
    if (!command_) return bus::kErrorGeneric;
    return command_->AsyncWrite(request, bytes.data(), timeoutMs);
}

bus::Status CrvnDev::ReadQuadlet(uint32_t offset, uint32_t& value, uint32_t timeoutMs) {
    uint8_t bytes[4] = {};
    bus::AsyncRequest request{offset, reg::kOffsetHigh, 4, 16};
    std::lock_guard<std::mutex> guard(handleLock_);
    if (!command_) return bus::kErrorGeneric;
    const bus::Status status = command_->AsyncRead(request, bytes, timeoutMs);
    // Stored even when the read failed, so only the returned status tells whether `value` means
    // anything.
    value = platform::LoadBE32(bytes);
    return status;
}

// Returns either a LINK_* code or a bus status as a plain number. The bytes travel unswapped, and
// `transferred` is written only on success. The shared handle is used without the lock, so an
// endless wait does not hold up other register accesses.
int32_t CrvnDev::BlockAccess(const AsyncRequest* request, void* data, uint32_t length,
                             uint32_t* transferred, int32_t timeoutMs, bool write) {
    const std::shared_ptr<bus::Device> command = CommandHandle();
    if (!command) return LINK_ERR_NOT_CONNECTED;
    // The request names the bytes that travel; they must fit the caller's buffer.
    if (request == nullptr || (request->Length > 0 && data == nullptr) ||
        request->Length > length) {
        return static_cast<int32_t>(bus::kBadParameter);
    }
    const bus::AsyncRequest busRequest{request->OffsetLow, request->OffsetHigh, request->Length,
                                       request->Flags};
    const uint32_t wait = static_cast<uint32_t>(timeoutMs);  // -1: no time-out
    const bus::Status status = write ? command->AsyncWrite(busRequest, data, wait)
                                     : command->AsyncRead(busRequest, data, wait);
    if (status == bus::kOk && transferred != nullptr) *transferred = request->Length;
    return static_cast<int32_t>(status);
}

// Low quadlet first, then the upper 16 bits, the same order as in the transfer descriptor.
bus::Status CrvnDev::WriteHostAddress(uint32_t offset, uint64_t address) {
    const uint32_t quads[2] = {static_cast<uint32_t>(address),
                               static_cast<uint32_t>((address >> 32) & 0xFFFF)};
    return WriteQuadlets(offset, quads, 2);
}

CamStatus CrvnDev::Connect(uint32_t guidHi, uint32_t guidLo) {
    platform::DebugOut("kxx_open_connect\n");
    // An open connection is reported as Ok without comparing its GUID with the one asked for.
    if (HasFlag(kFlagConnected)) return CamStatus::Ok;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        if (!devList_) devList_ = bus::CurrentBus().OpenDeviceList(CameraInterfaceGuid());
        if (!devList_) return CamStatus::Failed;
    }

    std::unique_ptr<bus::Device> taken;
    for (uint32_t index = 0; index <= bus::kMaxInterfaceIndex && !taken; ++index) {
        std::unique_ptr<bus::Device> device;
        {
            // Locked for each Open and not for the whole loop, because the loop can show a message
            // box or sleep.
            std::lock_guard<std::mutex> guard(handleLock_);
            if (devList_->Open(index, device) != bus::kOk || !device) continue;
        }
        bus::ConfigInfo info{};
        if (device->ReadConfigInfo(info) != bus::kOk) continue;
        const GuidPair node = NodeGuid(info);
        // The GUID is compared before the handshake register is read, so other cameras on the bus
        // are not sent that request.
        if (node.hi != guidHi || node.lo != guidLo) continue;
        uint8_t word[4] = {};
        const bus::AsyncRequest request{reg::kHandshake, reg::kOffsetHigh, 4, 16};
        // A camera that does not answer its handshake register is not taken.
        if (device->AsyncRead(request, word, 1000) != bus::kOk) continue;
        const uint32_t handshake = platform::LoadBE32(word);
        if (handshake == kHandshakeOtherLength) {
            platform::ui::MessageBoxRequest box;
            box.text = "Dll-Version für Kameras mit Kommamdolänge 32 erforderlich!";
            box.caption = "Falsche Dll-Version";
            box.icon = platform::ui::Icon::Warning;
            platform::ui::MessageBox(box);
            continue;
        }
        // A camera that is not ready yet gets one pause of 300 ms and is then taken; the register
        // is not read again.
        if (handshake != kHandshakeReady) platform::SleepMs(300);
        taken = std::move(device);
        InterfaceIndex = static_cast<int32_t>(index);
    }
    if (!taken) {
        // Drops the device list opened above, so the next attempt starts with a fresh one.
        Disconnect(guidHi, guidLo);
        return CamStatus::NotFound;
    }
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        command_ = std::shared_ptr<bus::Device>(std::move(taken));
    }
    const uint32_t connectWord = kHandshakeConnect;
    WriteQuadlets(reg::kHandshake, &connectWord, 1);

    uint32_t hostHi = 0;
    uint32_t hostLo = 0;
    bus::Status hostStatus;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        hostStatus = command_->GetHostInfo(0, hostHi, hostLo);
    }
    if (hostStatus != bus::kOk) {
        // Without the host's ID the camera cannot be told where to answer: retry the connect.
        Disconnect(guidHi, guidLo);
        return CamStatus::Failed;
    }
    const uint32_t hostId[2] = {hostHi, hostLo};
    if (WriteQuadlets(reg::kHostId, hostId, 2) == bus::kOk) {
        // Records that the camera was given the host ID; Disconnect sends the close word only when
        // this flag is set.
        SetFlag(kFlagHostInfo);
        answer_->Start();
    }
    if (!msg_->Start()) {
        // The answer receiver may already be running at this point; Disconnect stops it along with
        // the rest.
        Disconnect(guidHi, guidLo);
        return CamStatus::Failed;
    }
    picture_->Connect();
    // Set last, so that a Disconnect from one of the failure paths above skips the steps meant for
    // a full connection.
    SetFlag(kFlagConnected);
    return CamStatus::Ok;
}

// The order matters: recording ends first, then the receivers stop, then the close word is sent,
// and only then is the command handle given up, since WriteQuadlets needs it. The result is Ok in
// every case.
CamStatus CrvnDev::Disconnect(uint32_t guidHi, uint32_t /*guidLo*/) {
    if (HasFlag(kFlagConnected) && picture_->Started()) {
        platform::DebugOutF("%x - vorFinishRec\n", guidHi & 0xFFFF);
        picture_->FinishRec();
        platform::DebugOutF("%x - nachFinishRec\n", guidHi & 0xFFFF);
        platform::SleepMs(20);
    }
    // The receivers are stopped even when the connect failed half-way, so that no receive
    // thread outlives the handles it reads.
    picture_->Close();
    writeData_->Close();
    answer_->Stop();
    msg_->Stop();
    if (HasFlag(kFlagConnected)) platform::DebugOut("kxx_close_connect\n");
    if (HasFlag(kFlagHostInfo)) {
        const uint32_t closeWord = kHandshakeClose;
        WriteQuadlets(reg::kHandshake, &closeWord, 1);
        ClearFlag(kFlagHostInfo);
    }
    std::shared_ptr<bus::Device> closing;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        devList_.reset();
        // Moved out under the lock but cancelled outside it. A thread in CheckBusReset holds its
        // own reference, so the device object lives until that wait has returned.
        closing = std::move(command_);
        ClearFlag(kFlagConnected);
    }
    // Closing the handle ends a bus-reset wait on it.
    if (closing) closing->CancelWaits();
    return CamStatus::Ok;
}

std::shared_ptr<bus::Device> CrvnDev::CommandHandle() {
    std::lock_guard<std::mutex> guard(handleLock_);
    return command_;
}

// Blocks without a time-out, so it belongs on a thread that may wait; Disconnect ends the wait
// through CancelWaits. A status other than the two tested gives Nothing.
BusResetWait CrvnDev::CheckBusReset() {
    const std::shared_ptr<bus::Device> handle = CommandHandle();
    if (!handle) return BusResetWait::Nothing;
    const bus::Status status = handle->WaitBusReset(bus::kNoTimeout);
    platform::DebugOutF("BR: %x\n", status);
    platform::PumpPending();
    if (status == bus::kBusResetOccurred) return BusResetWait::BusReset;
    if (status == bus::kDeviceGone) return BusResetWait::DeviceGone;
    return BusResetWait::Nothing;
}

NotifyStatus CrvnDev::RegisterDevNotification(platform::Hwnd window, uint32_t flags, int enable) {
    if (flags != 0) return NotifyStatus::NotRegistered;
    if (window == 0) {
        // The exchange hands the old handle to exactly one caller, so two calls at once cannot
        // both unregister it.
        const uint32_t kept = Notification.exchange(0);
        if (kept != 0) platform::UnregisterDeviceNotification(kept);
        return NotifyStatus::NotRegistered;
    }
    if (enable != 1) return NotifyStatus::NotRegistered;
    const uint32_t handle = platform::RegisterDeviceNotification(window, CameraInterfaceGuid());
    if (handle == 0) return NotifyStatus::Failed;
    // The new registration exists before the old one is released, which leaves no gap in which a
    // device change would be missed.
    const uint32_t previous = Notification.exchange(handle);
    if (previous != 0) platform::UnregisterDeviceNotification(previous);
    return NotifyStatus::Registered;
}

// Shorter text is padded with zeros to the full block; text of exactly kCommandBlockBytes goes out
// without a terminator, and longer text is refused.
CamStatus CrvnDev::SendCommand(std::string_view text) {
    if (text.size() > kCommandBlockBytes) return CamStatus::Failed;
    std::array<uint8_t, kCommandBlockBytes> block{};
    std::memcpy(block.data(), text.data(), text.size());
    std::array<uint32_t, kCommandBlockBytes / 4> quads{};
    // WriteQuadlets stores big-endian, so loading the same way keeps the characters in order:
    // "?dca" becomes 0x3F646361 and leaves as 3F 64 63 61.
    for (size_t i = 0; i < quads.size(); ++i) quads[i] = platform::LoadBE32(block.data() + 4 * i);
    return WriteQuadlets(reg::kCommand, quads.data(), static_cast<uint32_t>(quads.size())) ==
                   bus::kOk
               ? CamStatus::Ok
               : CamStatus::Failed;
}

// The ring stays the caller's memory; only its address and sizes are noted, and only once the
// recording has started.
CamStatus CrvnDev::StartGrab(uint32_t guidHi, uint32_t, uint8_t* ring, uint32_t ringBytes,
                             uint32_t frameBytes) {
    platform::DebugOutF("StartGrab - %x\n", guidHi);
    if (!picture_->StartRec(ring, ringBytes, frameBytes)) return CamStatus::Failed;
    GrabRing = ring;
    GrabRingBytes = ringBytes;
    GrabFrameBytes = frameBytes;
    return CamStatus::Ok;
}

// Failed means that FinishRec returned false; the pause of 5 ms is then skipped.
CamStatus CrvnDev::StopGrab(uint32_t guidHi, uint32_t) {
    const bool stopped = picture_->FinishRec();
    if (stopped) platform::SleepMs(5);
    platform::DebugOutF("StopGrab - %x\n", guidHi);
    return stopped ? CamStatus::Ok : CamStatus::Failed;
}

CamStatus CrvnDev::GetLatestFrame(FrameLease* lease, int flags) {
    return picture_->GetLatestFrame(lease, flags);
}

// One hexadecimal number is enough and only its low 16 bits count: "!dcam 1001f,2" gives 0x001F.
// The result 0 also stands for a failed or unreadable answer, so callers cannot tell it from a
// mode of 0.
uint32_t CrvnDev::QueryDcamMode() {
    char answer[CamReceiver::kBlockBytes];
    const int32_t status = OperateCommand(*this, "?dcam", answer, 2000);
    if (CheckAnswer(0, answer, "?dcam", status) == 0) return 0;
    unsigned first = 0;
    unsigned second = 0;
    if (std::sscanf(answer, "!dcam %x,%x", &first, &second) < 1) return 0;
    return first & 0xFFFF;
}

CamStatus CrvnDev::RecvAnswer(char* text) {
    return answer_->PopAnswer(text);
}

CamStatus CrvnDev::RecvMessage(char* text) {
    return msg_->PopMessage(text);
}

}  // namespace corvane
