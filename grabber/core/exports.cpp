// The 14 exports of the grabber library and the GrabberTable they look their handles up in.
#include "grabber/core/exports.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "grabber/core/export_guard.h"
#include "grabber/core/grabber_types.h"
#include "grabber/radiometry/frame_temperatures.h"
#include "grabber/radiometry/o_temp_alg.h"
#include "grabber/radiometry/pixel_to_temp.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "grabber/util/xhlp_sys.h"
#include "platform/bytes.h"
#include "platform/immortal.h"
#include "platform/messages.h"
#include "platform/trace.h"
#include "platform/ui.h"
#include "protocol/ulx_header744.h"
#include "ulxgrab.h"

namespace ulxgrab {

namespace {

constexpr size_t kAnswerBytes = 2048;

// What the grab exports keep for one handle from frame to frame: the buffer they grab into and
// the temperature table of the last frame's header.
class HandleBuffers {
  public:
    // The grab buffer of `bytes` bytes for a grab that writes its first `reach` bytes (see
    // GrabFrameReach; -1: not known), its storage kept from call to call so that no call
    // allocates or faults in fresh pages. What the grab leaves must read as zero as in a fresh
    // buffer, not as an earlier frame (a file image smaller than the configured one, a grabber
    // that does not acquire): of that, only what an earlier grab may have written is cleared.
    uint8_t* Delivery(size_t bytes, int64_t reach = -1) {
        if (delivery_.size() < bytes) delivery_.resize(bytes);
        const size_t kept = reach < 0 ? 0 : std::min(static_cast<size_t>(reach), bytes);
        if (written_ > kept)
            std::memset(delivery_.data() + kept, 0, std::min(written_, bytes) - kept);
        // Beyond `bytes` an earlier, larger grab's bytes stay until a grab reaches them again.
        written_ = std::max(written_ > bytes ? written_ : 0, reach < 0 ? bytes : kept);
        return delivery_.data();
    }
    FrameTemperatures& Temperatures() { return temperatures_; }

  private:
    std::vector<uint8_t> delivery_;
    // The buffer's bytes from here on are zero.
    size_t written_ = 0;
    FrameTemperatures temperatures_;
};

// A grabber with the buffers its grabs use.
struct HeldGrabber {
    std::unique_ptr<TGrabber> grabber;
    HandleBuffers buffers;
};

// One handle of the table. Every export that works on the grabber holds `use`, so that an
// application's close button on another thread than its grabs waits for the grab in progress.
// It is recursive: the keep-alive timer and the application's own handlers run inside the
// message-pumping waits of a call, on its thread, and may call the exports again.
struct GrabberEntry {
    std::recursive_mutex use;
    // Under `use`. Each call holds a reference while it runs, so that a release from a handler
    // inside it frees the grabber and its buffers only once the call is done with them.
    std::shared_ptr<HeldGrabber> held;
};

struct LibraryState {
    std::array<GrabberEntry, kGrabberHandles + 1> GrabberTable;  // entry 0 unused
    std::atomic<bool> ShowErrMsg{false};
    std::atomic<uint32_t> KeepAliveTimer{0};
    std::atomic<int32_t> KeepAliveHandle{0};
};

LibraryState& State() {
    return platform::Immortal<LibraryState>();
}

// Runs body(grabber) with the handle's grabber in use, or answers `empty` for an empty handle;
// `failure` when anything throws.
template <class Result, class Body>
Result WithGrabber(int32_t handle, Result empty, Result failure, Body&& body) {
    return Guarded<Result>(failure, [&]() -> Result {
        if (handle < 1 || handle > kGrabberHandles) return empty;
        GrabberEntry& entry = State().GrabberTable[static_cast<size_t>(handle)];
        std::lock_guard<std::recursive_mutex> inUse(entry.use);
        const std::shared_ptr<HeldGrabber> held = entry.held;
        if (!held) return empty;
        if constexpr (std::is_invocable_v<Body, TGrabber&, HandleBuffers&>)
            return body(*held->grabber, held->buffers);
        else
            return body(*held->grabber);
    });
}

bool IsKind(const TGrabber& g, DeviceKind kind) {
    return g.DeviceKind == ToInt(kind);
}

bool HasHeader(const TGrabber& g) {
    return IsKind(g, DeviceKind::Corvane) || IsKind(g, DeviceKind::Hadrel);
}

int64_t HeaderSize(const TGrabber& g) {
    return IsKind(g, DeviceKind::Corvane)  ? static_cast<int64_t>(corvane::kUlxHeaderSize)
           : IsKind(g, DeviceKind::Hadrel) ? kUlxHeader744Size
                                           : 0;
}

// Far beyond any size a grab can answer (they are refused at initgrabber), and far below what
// the products of the sizes below would overflow.
constexpr int64_t kPixelCap = int64_t{1} << 40;
constexpr int64_t kBytesPerPixelCap = int64_t{1} << 16;

int64_t Pixels(const TGrabber& g) {
    return std::min(std::max<int64_t>(g.ImgWidth, 0) * std::max<int64_t>(g.ImgHeight, 0),
                    kPixelCap);
}

int64_t BytesPerPixel(const TGrabber& g) {
    return std::clamp<int64_t>(g.ImgBytePP, 1, kBytesPerPixelCap);
}

// What the caller was told its buffer must hold: the size query, or the image where the query
// answers 1.
int64_t PictureBytes(const TGrabber& g) {
    return HasHeader(g) ? Pixels(g) * 2 : Pixels(g) * BytesPerPixel(g);
}
int64_t FrameBytes(const TGrabber& g) {
    if (HasHeader(g)) return Pixels(g) * 4 + HeaderSize(g);
    // A 16-bit frame of the second-generation Corvane grabber comes with its header in front.
    if (IsKind(g, DeviceKind::Crvn2) && g.GrabBPP != 8 && g.GrabBPP != 24)
        return static_cast<int64_t>(corvane::kUlxHeaderSize) + Pixels(g) * 2;
    return PictureBytes(g);
}

}  // namespace

// A buffer large enough for whatever a grab operation delivers: what the caller is told, the
// header and grabbed frame the kind writes, every pipeline step's layout, and the margin the
// original gave.
int64_t DeliveryBytes(const TGrabber& g) {
    return std::max(HeaderSize(g) + FrameBytes(g), g.FrameHeaderBytes() + g.ImageRoomBytes()) +
           3000;
}

namespace {

// Every size the grab exports answer, and the buffer each grab makes, fits their 32-bit result:
// a grabber whose geometry gives a larger one is refused, so that no answer wraps and no grab
// copies more than its answer said. Empty when all fit, else the reason.
std::string SizeBeyondTheAnswers(const TGrabber& g) {
    constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
    const std::pair<const char*, int64_t> sizes[] = {
        {"grabpicture", PictureBytes(g)},
        {"grabframe", FrameBytes(g)},
        {"grabvalues", Pixels(g) * 4},
        {"the grab buffer", DeliveryBytes(g)},
    };
    for (const auto& [what, bytes] : sizes) {
        if (bytes <= kLargest) continue;
        return platform::Format("%s of a %d x %d image needs %lld bytes, more than %lld", what,
                                g.ImgWidth, g.ImgHeight, static_cast<long long>(bytes),
                                static_cast<long long>(kLargest));
    }
    return {};
}

// What a grab operation writes of the buffer it is handed (GrabFrameReach, GrabPictureReach).
struct GrabReach {
    int64_t bytes = -1;  // -1: not known beforehand
    // Nothing at all when the grab fails.
    bool nothingOnFailure = false;
};

// Runs a grab operation into a buffer of the library's own and copies to the caller no more than
// it was told to provide.
template <typename Grab>
bool GrabInto(TGrabber& g, HandleBuffers& own, uint8_t* callerBuffer, int64_t toldBytes,
              Grab&& grab, GrabReach reach = {}) {
    const auto bytes = static_cast<size_t>(DeliveryBytes(g));
    if (reach.nothingOnFailure && reach.bytes >= 0 && reach.bytes <= toldBytes &&
        toldBytes <= static_cast<int64_t>(bytes)) {
        // The grab writes inside what the caller provides and leaves its buffer alone when it
        // fails: it goes there directly, and the rest reads as zero as it would from ours.
        if (!grab(callerBuffer)) return false;
        std::memset(callerBuffer + reach.bytes, 0, static_cast<size_t>(toldBytes - reach.bytes));
        return true;
    }
    // Of ours, only what the grab does not write again is cleared.
    uint8_t* delivery = own.Delivery(bytes, reach.bytes);
    if (!grab(delivery)) return false;
    std::memcpy(callerBuffer, delivery, static_cast<size_t>(std::min<int64_t>(toldBytes, bytes)));
    return true;
}

void ShowInitMessage(const char* text) {
    if (State().ShowErrMsg) ShowGrabberMessage(text, platform::ui::Icon::Error);
}

// Every refusal of initgrabber leaves one trace line with its reason.
int32_t Refuse(const std::string& reason) {
    platform::DebugOut("initgrabber: " + reason + "\n");
    return 0;
}

std::string Quoted(const std::string& text) {
    return '"' + text + '"';
}

// Why a name that exists cannot serve as the ini file; empty when it can be read.
std::string UnreadableIniFile(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return Quoted(path) + " is a folder, not an ini file";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return Quoted(path) + " cannot be read: " + std::strerror(errno);
    std::fclose(file);
    return {};
}

// Why the section chain of the ini file names no device: the first link that leads nowhere.
std::string NoDeviceReason(TXIniFile& ini, const std::string& section,
                           const std::string& grabberSection, const std::string& confSection,
                           const std::string& device) {
    const std::string file = Quoted(ini.FileName());
    if (!ini.SectionExists(grabberSection)) {
        return ini.ValueExists(section, "Grabber")
                   ? "Grabber=" + grabberSection + " in [" + section + "] names no section of " +
                         file
                   : "[" + section + "] has no Grabber= and " + file + " has no section [" +
                         grabberSection + "]";
    }
    if (!ini.SectionExists(confSection))
        return "ConfSection=" + confSection + " in [" + grabberSection + "] names no section of " +
               file;
    if (!ini.ValueExists(confSection, "Device"))
        return "[" + confSection +
               "] has no Device= (built device kinds: " + BuiltGrabberKeywords() + ")";
    return "Device=" + device + " in [" + confSection +
           "] names no device kind (built: " + BuiltGrabberKeywords() + ")";
}

std::string WithReason(const std::string& what, const TGrabber& g) {
    return g.FailReason.empty() ? what : what + ": " + g.FailReason;
}

// The 257 temperatures of a header's raw values 0, 256, ..., 65280 and 65535.
void TableOf(const TGrabber& g, const uint8_t* header, float* out) {
    auto fill = [&](auto&& convert) {
        for (int i = 0; i < 256; ++i)
            out[i] = static_cast<float>(convert(static_cast<uint16_t>(i * 256)));
        out[256] = static_cast<float>(convert(uint16_t{65535}));
    };
    if (IsKind(g, DeviceKind::Corvane)) {
        const PixelToTempModel model(header);
        fill([&](uint16_t raw) { return model.Convert(raw); });
    } else {
        TAlgoTemp alg;
        alg.SetCalibration(corvane::CalibRecordOf(header));
        fill([&](uint16_t raw) { return alg.ValueToTemp(raw); });
    }
}

void KeepAliveTimerProc(platform::Hwnd, uint32_t) {
    char answer[kAnswerBytes];
    sendcommand(State().KeepAliveHandle, "?trigger", answer, 2000);
}

}  // namespace

void ForgetGrabbers() {
    // Grabbers left in the table at unload are neither closed nor freed.
    for (GrabberEntry& entry : State().GrabberTable) {
        std::lock_guard<std::recursive_mutex> inUse(entry.use);
        if (entry.held) new std::shared_ptr<HeldGrabber>(std::move(entry.held));
    }
    State().KeepAliveTimer = 0;
    State().KeepAliveHandle = 0;
}

}  // namespace ulxgrab

using namespace ulxgrab;

extern "C" {

ULX_API int32_t ULX_CALL initgrabber(int32_t param, const char* iniFile, const char* section) {
    return Guarded<int32_t>(0, [&]() -> int32_t {
        LibraryState& s = State();
        s.KeepAliveTimer = 0;
        s.ShowErrMsg = false;
        // The lowest empty entry, kept in use while its grabber is made and opened.
        int32_t handle = 0;
        std::unique_lock<std::recursive_mutex> inUse;
        for (int32_t h = 1; h <= kGrabberHandles && handle == 0; ++h) {
            GrabberEntry& candidate = s.GrabberTable[static_cast<size_t>(h)];
            std::unique_lock<std::recursive_mutex> lock(candidate.use);
            if (candidate.held) continue;
            handle = h;
            inUse = std::move(lock);
        }
        if (handle == 0)
            return Refuse("all " + std::to_string(kGrabberHandles) + " grabber handles are in use");
        if (iniFile == nullptr) return Refuse("no ini file given");
        if (section == nullptr) return Refuse("no section given");
        if (!FileExistsFF(iniFile)) return Refuse(Quoted(iniFile) + " does not exist");
        if (const std::string why = UnreadableIniFile(iniFile); !why.empty()) return Refuse(why);
        std::string confSection;
        std::string device;
        {
            TXIniFile ini(iniFile);
            if (!ini.SectionExists(section))
                return Refuse("no section [" + std::string(section) + "] in " + Quoted(iniFile));
            s.ShowErrMsg = ini.ReadBool("Settings", "ShowErrMsg", false);
            const std::string grabberSection = ini.ReadString(section, "Grabber", "Grabber");
            confSection = ini.ReadString(grabberSection, "ConfSection", grabberSection);
            device = ini.ReadString(confSection, "Device", "xxxx");
            if (ParseGrabberType(device) == kNoValidGrabberType)
                return Refuse(NoDeviceReason(ini, section, grabberSection, confSection, device));
        }
        const uint8_t type = ParseGrabberType(device);
        if (!GrabberKindBuilt(type))
            return Refuse("Device=" + device + " in [" + confSection + "]: device kind " +
                          std::to_string(type & 0x7F) + " is not built");
        auto& held = s.GrabberTable[static_cast<size_t>(handle)].held;
        held = std::make_shared<HeldGrabber>();
        held->grabber = CreateGrabber(type);
        TGrabber* entry = held->grabber.get();
        entry->IniPath = iniFile;
        entry->IniSection = confSection;
        if (!entry->DLLInit()) {
            ShowInitMessage("Grabber: DLLInit failed");
            const std::string why = WithReason("Grabber: DLLInit failed", *entry);
            held.reset();
            return Refuse(why);
        }
        if (!entry->InitGrabber(param)) {
            ShowInitMessage("Grabber: InitGrabber failed");
            const std::string why = WithReason("Grabber: InitGrabber failed", *entry);
            held.reset();
            return Refuse(why);
        }
        if (const std::string why = SizeBeyondTheAnswers(*entry); !why.empty()) {
            ShowInitMessage("Grabber: InitGrabber failed");
            held.reset();
            return Refuse(why);
        }
        // The parsed type, not the object's kind: a Hadrel grabber chosen by 140 gets no timer.
        if (type == ToInt(DeviceKind::Hadrel)) {
            s.KeepAliveHandle = handle;
            char answer[kAnswerBytes];
            sendcommand(handle, ":webtimeout 20", answer, 2000);
            s.KeepAliveTimer = platform::SetTimer(0, 0, 5000, KeepAliveTimerProc);
        }
        return handle;
    });
}

ULX_API int32_t ULX_CALL releasegrabber(int32_t handle) {
    return Guarded<int32_t>(0, [&] {
        if (handle < 1 || handle > kGrabberHandles) return 0;
        GrabberEntry& entry = State().GrabberTable[static_cast<size_t>(handle)];
        std::shared_ptr<HeldGrabber> released;
        {
            std::lock_guard<std::recursive_mutex> inUse(entry.use);
            released = std::move(entry.held);
        }
        // Freed here unless a call further up this thread still works on it.
        released.reset();
        return 0;
    });
}

ULX_API int32_t ULX_CALL startgrabber(int32_t handle) {
    return WithGrabber<int32_t>(handle, 0, 0, [&](TGrabber& g) -> int32_t {
        if (g.GrabMode != 1 && g.GrabMode != 4) return -1;
        return g.StartGrabber() ? -1 : 0;
    });
}

ULX_API int32_t ULX_CALL stopgrabber(int32_t handle) {
    return WithGrabber<int32_t>(handle, 0, 0,
                                [&](TGrabber& g) -> int32_t { return g.StopGrabber() ? -1 : 0; });
}

ULX_API int32_t ULX_CALL closegrabber(int32_t handle) {
    return WithGrabber<int32_t>(handle, 0, 0, [&](TGrabber& g) -> int32_t {
        const uint32_t timer = State().KeepAliveTimer.load();
        if (timer != 0) platform::KillTimer(0, timer);
        return g.CloseGrabber() ? -1 : 0;
    });
}

ULX_API int32_t ULX_CALL grabpicture(int32_t handle, void* buffer, int32_t frameSelector) {
    return WithGrabber<int32_t>(handle, 1, 0, [&](TGrabber& g, HandleBuffers& own) -> int32_t {
        if (buffer == nullptr) return HasHeader(g) ? static_cast<int32_t>(PictureBytes(g)) : 1;
        return GrabInto(g, own, static_cast<uint8_t*>(buffer), PictureBytes(g),
                        [&](uint8_t* delivery) { return g.GrabPicture(delivery, frameSelector); },
                        {g.GrabPictureReach(), false})
                   ? 1
                   : 0;
    });
}

ULX_API int32_t ULX_CALL grabframe(int32_t handle, void* buffer, int32_t frameSelector,
                                   uint16_t* flag) {
    return WithGrabber<int32_t>(handle, 1, 0, [&](TGrabber& g, HandleBuffers& own) -> int32_t {
        if (buffer == nullptr) return HasHeader(g) ? static_cast<int32_t>(FrameBytes(g)) : 1;
        const uint16_t word = flag != nullptr ? *flag : 0;
        return GrabInto(
                   g, own, static_cast<uint8_t*>(buffer), FrameBytes(g),
                   [&](uint8_t* delivery) { return g.GrabFrame(delivery, frameSelector, word); },
                   {g.GrabFrameReach(), true})
                   ? 1
                   : 0;
    });
}

ULX_API int32_t ULX_CALL grabvalues(int32_t handle, float* values, int32_t frameSelector) {
    return WithGrabber<int32_t>(handle, 1, 0, [&](TGrabber& g, HandleBuffers& own) -> int32_t {
        if (values == nullptr) return HasHeader(g) ? static_cast<int32_t>(Pixels(g) * 4) : 1;
        // Sized from what the grab delivers, not from the image alone.
        uint8_t* delivery = own.Delivery(static_cast<size_t>(DeliveryBytes(g)), g.GrabFrameReach());
        if (!g.GrabFrame(delivery, frameSelector, 0)) return 0;
        if (!HasHeader(g)) return 0;
        const uint8_t* raw = delivery + HeaderSize(g);
        const float* table = own.Temperatures().For(IsKind(g, DeviceKind::Corvane), delivery);
        FrameTemperatures::ConvertFrame(table, raw, Pixels(g), values);
        return 1;
    });
}

ULX_API int32_t ULX_CALL getcalib(int32_t handle, void* buffer, uint16_t* flag) {
    return WithGrabber<int32_t>(handle, 0, 0, [&](TGrabber& g) -> int32_t {
        if (!HasHeader(g)) return 0;
        const int32_t size = static_cast<int32_t>(HeaderSize(g));
        if (buffer == nullptr) return size;
        uint16_t local = flag != nullptr ? *flag : 0;
        uint16_t& word = flag != nullptr ? *flag : local;
        std::vector<uint8_t> header(corvane::kUlxHeaderSize + 3000);
        if (!g.GetCalib(header.data(), word)) return 0;
        std::memcpy(buffer, header.data(), static_cast<size_t>(size));
        return size;
    });
}

ULX_API int32_t ULX_CALL getlut(int32_t handle, float* lut) {
    if (lut == nullptr) return 1028;
    return WithGrabber<int32_t>(handle, 0, 0, [&](TGrabber& g) -> int32_t {
        std::vector<uint8_t> header(corvane::kUlxHeaderSize + 3000);
        uint16_t word = 0xFFFF;
        if (!g.GetCalib(header.data(), word) || !HasHeader(g)) return 0;
        float table[257];
        TableOf(g, header.data(), table);
        std::memcpy(lut, table, sizeof table);
        return 1028;
    });
}

ULX_API int32_t ULX_CALL getimgwidth(int32_t handle) {
    return WithGrabber<int32_t>(handle, 0, 0, [](TGrabber& g) { return g.ImgWidth; });
}

ULX_API int32_t ULX_CALL getimgheight(int32_t handle) {
    return WithGrabber<int32_t>(handle, 0, 0, [](TGrabber& g) { return g.ImgHeight; });
}

ULX_API int32_t ULX_CALL gethwnd(void) {
    return Guarded<int32_t>(0, [] { return static_cast<int32_t>(platform::GetActiveWindow()); });
}

ULX_API int32_t ULX_CALL sendcommand(int32_t handle, const char* command, char* answer,
                                     int32_t timeoutMs) {
    return WithGrabber<int32_t>(handle, -1, -1, [&](TGrabber& g) -> int32_t {
        std::string reply;
        g.SendCommand(command != nullptr ? command : "", timeoutMs, reply);
        if (answer != nullptr) {
            const size_t n = std::min(reply.size(), kAnswerBytes - 1);
            std::memcpy(answer, reply.data(), n);
            answer[n] = '\0';
        }
        return reply.find("ERR") != std::string::npos ? 0 : -1;
    });
}

}  // extern "C"
