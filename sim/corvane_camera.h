// The simulated Corvane thermal camera: one device model on the simulated bus with per-register
// handlers, a command interpreter with a table that later features extend, spontaneous messages
// and header blocks, the isochronous thermal and display streams, and fault switches.
//
// Byte order on the wire: register values, the grab-control block and the confirmations are
// big-endian quadlets; the command block is 32 big-endian quadlets of four characters each, the
// first the most significant, so its bytes read as the text. The host swaps every quadlet of the
// answer, message and header blocks it receives, so the camera sends those swapped quadlet by
// quadlet (a header block becomes the little-endian UlxHeader again at the host). Isochronous
// frames travel as they lie in the host's ring: little-endian words, no swap.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/camera_ids.h"
#include "protocol/camera_wire.h"
#include "protocol/ulx_header.h"
#include "sim/camera_words.h"
#include "sim/sim_bus.h"
#include "sim/thermal_scene.h"

namespace sim {

enum class CameraLine { Corvane, Lumetra };

using corvane::kCameraGuidLo;
using corvane::kCorvaneProductBits;
using corvane::kLumetraProductBits;
// Device-interface classes the cameras of each line are published under.
const platform::Guid& CameraInterfaceGuid(CameraLine line);

// The wire itself (registers, handshake, grab control, blocks, descriptor, frames) is
// protocol/camera_wire.h. What follows is the simulated camera's own: the largest data block it
// carries and where in its memory the tables and prepared blocks lie.
inline constexpr uint32_t kMaxTransferBytes = 16u << 20;
// Camera addresses of the tables, as "?gainadr" and "?offadr" give them.
inline constexpr uint32_t kGainTableAddress = 0x00400000;
inline constexpr uint32_t kOffsetTableAddress = 0x00480000;
// Where the camera places a data block that ":gd" prepared.
inline constexpr uint32_t kSeveralDataAddress = 0x00500000;
// Where ":imgtestcmd 192" leaves the visible image ("?visadr").
inline constexpr uint32_t kVisibleImageAddress = 0x00600000;

enum class StreamKind { Off, Thermal, Display };

class CorvaneCamera final : public BusDevice {
  public:
    // Fault switches. Frame faults apply to every frame while set, or, with `faultFrames` > 0,
    // to that many frames, after which they clear themselves.
    struct Faults {
        // Registers.
        std::optional<uint32_t> handshake;  // what the handshake reads instead of 0x33333333
        bool silent = false;                // no register access gets a response
        uint32_t responseDelayMs = 0;       // every register access answers this late
        // Commands.
        bool noAnswer = false;
        uint32_t answerDelayMs = 0;        // the answer is written this late
        bool rejectCommands = false;       // every command is answered "!ERR,2"
        bool inconsistentVersion = false;  // "!ver" lists mismatching versions
        // First value of "!dcam": bit 0 the thermal stream starts through ":dcam" commands,
        // bits 1 and 2 the display stream is available.
        uint32_t dcamState = 0x6;
        // Stream confirmations.
        bool confirmWrongLength = false;  // confirmations arrive as 2 bytes, not 4
        // Frames.
        bool invalidHeader = false;         // HeaderInd bit 15: no valid header
        bool headerFlag = false;            // HeaderInd bit 8
        uint16_t frameStatus = 0;           // non-zero: damaged frames
        uint32_t shortFramePackets = 0;     // frames end after this many packets (0: whole)
        std::optional<uint16_t> headerInd;  // frames name this HeaderInd; its header is not sent
        uint32_t faultFrames = 0;
        // Thermal frame n (the camera's frame count) names header cycleHeaders[n % size], which
        // goes out as the current header with "header <index>" in its MakerText, and the first
        // pixel of every row of the frame holds n (16 bits): a record with rows of two frames,
        // or under another frame's header, shows it.
        std::vector<uint8_t> cycleHeaders;
        // Every damageEvery-th thermal frame is damaged, a short one and one marked in its
        // FrameStatus in turn (0: none).
        uint32_t damageEvery = 0;
        // After every resetEvery-th frame the camera resets the bus, resetBurst times 30 ms
        // apart (0: never).
        uint32_t resetEvery = 0;
        uint32_t resetBurst = 1;
        // Data transfers.
        bool noReadyMsg = false;    // transfers are carried out but never reported ready
        uint8_t readyStatus = 0;    // status byte of every ReadyMsg
        uint8_t readyArgument = 0;  // argument byte of every ReadyMsg (the descriptor has none)
    };

    // Answers one command: the text after the command word (without the blank) in, the answer
    // out; no value leaves the command unanswered. Runs on the camera's thread.
    using CommandHandler =
        std::function<std::optional<std::string>(CorvaneCamera& camera, std::string_view args)>;

    explicit CorvaneCamera(uint16_t serial, CameraLine line = CameraLine::Corvane);
    ~CorvaneCamera() override;
    CorvaneCamera(const CorvaneCamera&) = delete;
    CorvaneCamera& operator=(const CorvaneCamera&) = delete;

    uint16_t Serial() const { return serial_; }
    CameraLine Line() const { return line_; }
    uint32_t GuidHi() const;
    uint32_t GuidLo() const { return kCameraGuidLo; }
    int Width() const;
    int Height() const;

    // Switches.
    void SetFaults(const Faults& faults);
    Faults GetFaults() const;
    // Not ready for `ms` tick milliseconds from now and for the next `reads` handshake reads:
    // the handshake reads 0 and every other register write is refused.
    void SetNotReady(uint32_t ms, uint32_t reads);
    void SetChannel(uint32_t channel);
    uint32_t Channel() const;
    void SetFrameRate(double hz);
    // The message the camera sends once the host gave it its message range ("" sends none).
    void SetGreeting(std::string text);
    // Adds or replaces a command ("?ver", ":dcam"); a null handler removes it.
    void SetCommandHandler(const std::string& word, CommandHandler handler);
    // The settings words the camera answers where no handler of its own is set (the serial
    // camera answers from the same table).
    CameraWords& Words() { return words_; }

    // Headers. The camera starts with header index 1 from its own calibration.
    void SetHeader(uint8_t index, const corvane::UlxHeader& header);
    // Frames name `index` from now on; its header is sent before the first of them.
    void UseHeader(uint8_t index);
    uint8_t CurrentHeaderIndex() const;
    corvane::UlxHeader Header(uint8_t index) const;  // the current header for unknown indices

    // The scene as the current header's raw values, and the temperature that the header's table
    // gives for them.
    uint16_t RawValue(int x, int y) const;
    double ExpectedTemperatureK(int x, int y) const;

    // Spontaneous blocks into the message range; false when the write failed.
    bool SendMessage(std::string_view text);
    bool SendHeader(uint8_t index);

    // Camera memory that register blocks and tables travel to and from, quadlet by quadlet in
    // host order; addresses never written read 0. Data sets of the other types are kept whole.
    void SetMemory(uint32_t address, const std::vector<uint32_t>& quadlets);
    std::vector<uint32_t> Memory(uint32_t address, uint32_t count) const;
    void SetDataSet(uint8_t type, std::vector<uint32_t> quadlets);
    std::vector<uint32_t> DataSet(uint8_t type) const;
    // Every descriptor the host wrote to register 0xE0, as eight host-order words.
    std::vector<std::array<uint32_t, 8>> Transfers() const;
    // The block that ":gd" prepares for these arguments ("0", "2,name"), as the bytes the host
    // receives: the camera places it at kSeveralDataAddress and answers "!gd address,length";
    // arguments without a block are answered "!gd 0,0".
    void SetSeveralData(const std::string& args, std::vector<uint8_t> bytes);
    uint32_t ReadyMessagesSent() const;

    // The visible-light sensor, microscan and the camera's own settings
    // (corvane_camera_visible.cpp).
    // The sensor's 640 x 480 Bayer mosaic: the visible scene unless a test set its own.
    void SetVisibleMosaic(std::vector<uint8_t> mosaic);
    std::vector<uint8_t> VisibleMosaic() const;
    // Visible fields in the thermal stream, as the test aid ":visfields 1" switches them: the
    // stream then runs second half (HeaderInd bit 0x2000), thermal frame, first half (0x4000),
    // thermal frame, and so on. A damaged field (FrameStatus fault) carries damaged bytes.
    void SetVisibleFields(bool on);
    // The value "?word" answers with and ":word value" sets: "cam", "freeze", "vislvl",
    // "refresh", "smooth", "dnl", "microscan", "level", "range", "distance", "autolevel", ...,
    // and "cmos15" to "cmos18" for the sensor registers of "?cmosbyte" and ":cmosprog".
    std::string Setting(const std::string& word) const;
    void SetSetting(const std::string& word, std::string value);

    // What the host did.
    std::vector<uint32_t> HandshakeWrites() const;
    uint64_t HostUniqueId() const;  // as written to register 0x00
    uint64_t FrameAddress() const;
    uint64_t MessageAddress() const;
    uint64_t AnswerAddress() const;
    std::vector<std::string> Commands() const;
    StreamKind Streaming() const;
    uint32_t FramesSent() const;
    uint32_t FailedWrites() const;
    // True when `count` more frames than `FramesSent()` at the call went out within `ms` ticks.
    bool WaitFrames(uint32_t count, uint32_t ms);

    // BusDevice
    uint64_t UniqueId() const override;
    platform::Guid InterfaceClass() const override;
    std::string InterfaceName() const override;
    Reply Read(uint64_t offset48, uint8_t* data, uint32_t length) override;
    Reply Write(uint64_t offset48, const uint8_t* data, uint32_t length) override;
    void OnAttach(std::shared_ptr<BusPort> port) override;
    void OnDetach() override;
    void OnBusReset() override;

  private:
    using Clock = std::chrono::steady_clock;
    struct Register {
        uint32_t size;
        std::function<void(uint8_t* data, uint32_t length)> read;                // under lock_
        std::function<bus::Status(const uint8_t* data, uint32_t length)> write;  // under lock_
    };
    struct Task {
        Clock::time_point due;
        uint64_t order;
        std::function<void()> run;
    };
    struct Stream {
        StreamKind kind = StreamKind::Off;
        uint32_t packetBytes = 0;
        uint32_t packets = 0;
    };

    void InstallRegisters();
    Reply Access(uint64_t offset48, uint32_t length, bool write,
                 const std::function<bus::Status(const Register&, uint32_t at)>& run);
    void InstallCommands();
    bus::Status WriteHandshake(const uint8_t* data, uint32_t length);
    bus::Status WriteGrabControl(const uint8_t* data, uint32_t length);
    bus::Status WriteCommand(const uint8_t* data, uint32_t length);
    bus::Status WriteTransfer(const uint8_t* data, uint32_t length);
    bool Ready();

    // Camera thread.
    void Schedule(uint32_t delayMs, std::function<void()> run);  // under lock_
    void Run();
    void RunCommand(const std::string& text);
    void SendFrame();
    void StartStream(StreamKind kind, uint32_t packetBytes, uint32_t packets);  // under lock_
    void Confirm(uint32_t value);
    void RunTransfer(const std::array<uint32_t, 8>& descriptor);
    bus::Status WriteBlock(uint64_t address, const uint8_t* logical, uint32_t length);
    bool SendBlock(bool toAnswers, const uint8_t* logical, uint32_t length);
    std::vector<uint8_t> HeaderBlock(uint8_t index) const;  // under lock_
    uint8_t FrameHeaderIndex() const;                       // under lock_
    void RenderCurrent();                                   // under lock_

    std::optional<std::string> AnswerVersion() const;
    std::optional<std::string> AnswerDcamQuery() const;
    std::optional<std::string> AnswerDcam(std::string_view args);
    std::optional<std::string> AnswerSeveralData(std::string_view args);
    std::optional<std::string> AnswerUlx();
    std::optional<std::string> AnswerSimFault(std::string_view args);
    void InstallVisibleCommands();
    // HeaderInd bits of the next thermal-stream frame (under lock_), and its pixels.
    uint16_t NextFieldBits();
    void FillFramePixels(uint8_t* pixels, size_t bytes, uint16_t fieldBits,
                         bool damaged) const;  // under lock_

    const uint16_t serial_;
    const CameraLine line_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::map<uint32_t, Register> registers_;
    std::map<std::string, CommandHandler, std::less<>> commands_;
    CameraWords words_;
    Faults faults_;
    uint32_t notReadyUntil_ = 0;  // tick count
    bool notReadyTimed_ = false;
    uint32_t notReadyReads_ = 0;
    uint32_t channel_;
    double frameRateHz_ = 50.0;
    std::string greeting_ = "*status ready";

    std::map<uint8_t, corvane::UlxHeader> headers_;
    uint8_t currentHeader_ = 1;
    std::vector<uint16_t> raw_;            // the scene through the current header
    std::vector<uint8_t> thermalFrame_;    // pixels of one thermal frame after the FramePrefix
    std::vector<uint8_t> displayFrame_;    // one display frame
    std::set<uint8_t> headersSent_;        // since the stream started
    std::map<uint32_t, uint32_t> memory_;  // quadlet address -> value
    std::map<uint8_t, std::vector<uint32_t>> dataSets_;                     // by transfer type
    std::map<std::string, std::vector<uint8_t>, std::less<>> severalData_;  // by ":gd" arguments
    std::vector<uint8_t> visibleMosaic_;
    bool visibleFields_ = false;
    uint32_t fieldPhase_ = 0;
    std::map<std::string, std::string, std::less<>> settings_;
    int imageTestQueries_ = 0;  // "?imgtestcmd" answers left before the image is ready

    // Session state, cleared at every plug-in.
    std::shared_ptr<BusPort> port_;
    uint64_t hostId_ = 0;
    std::optional<uint64_t> frameAddress_;
    std::optional<uint64_t> messageAddress_;
    std::optional<uint64_t> answerAddress_;
    std::array<uint8_t, 32> grabBlock_{};
    Stream stream_;
    Clock::time_point nextFrame_;

    // What the camera saw and did, kept across plug-ins for the tests.
    std::vector<uint32_t> handshakeWrites_;
    std::array<uint8_t, corvane::kCommandBlockBytes> commandBlock_{};
    std::vector<std::string> commandLog_;
    uint32_t framesSent_ = 0;
    uint32_t failedWrites_ = 0;
    uint32_t displayNumber_ = 0;
    uint32_t damaged_ = 0;  // frames damaged by damageEvery
    std::vector<std::array<uint32_t, 8>> transfers_;
    uint32_t readyMessagesSent_ = 0;

    std::vector<Task> tasks_;
    uint64_t taskOrder_ = 0;
    bool stop_ = false;
    std::thread thread_;
    std::condition_variable framesChanged_;
};

// The camera of that serial and line on the bus, or null.
std::shared_ptr<CorvaneCamera> FindCamera(SimBus& bus, uint16_t serial,
                                          CameraLine line = CameraLine::Corvane);

}  // namespace sim
