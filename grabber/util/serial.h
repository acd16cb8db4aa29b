// The serial-port layer of the grabber library: the process-wide port manager that knows which
// COM ports exist and which port object holds each, the hidden window through which it hears of
// ports arriving and leaving, the port component with its line settings and events, and the
// event thread of one open port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grabber/util/h_serial.h"
#include "platform/messages.h"

namespace ulxgrab {

// Communication events of a port's mask.
constexpr uint32_t EV_RXCHAR = 0x0001;
constexpr uint32_t EV_RXFLAG = 0x0002;
constexpr uint32_t EV_TXEMPTY = 0x0004;
constexpr uint32_t EV_CTS = 0x0008;
constexpr uint32_t EV_DSR = 0x0010;
constexpr uint32_t EV_RLSD = 0x0020;
constexpr uint32_t EV_BREAK = 0x0040;
constexpr uint32_t EV_ERR = 0x0080;
constexpr uint32_t EV_RING = 0x0100;

// What the camera command channel needs of a port, so that a test can put a port of its own
// in place.
class TCommandPort {
  public:
    virtual ~TCommandPort() = default;
    // The COM number; 0 or less means no port.
    virtual int32_t PortNumber() const = 0;
    virtual char GetEventChar() const = 0;
    // All pending input.
    virtual std::string ReadText() = 0;
    // The bytes written.
    virtual int32_t WriteText(const std::string& text) = 0;
    // Up to `count` received bytes; the number taken.
    virtual int32_t ReadBytes(uint8_t* buffer, int32_t count) = 0;
    virtual int32_t InQueueCount() = 0;
    virtual TBaudrate GetBaudRate() const = 0;
    virtual void SetBaudRate(TBaudrate rate) = 0;
    virtual void SetActive(bool on) = 0;
};

// A hidden window of its own class whose messages go to the owner's handler.
class TMsgWindow {
  public:
    using Handler = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;
    // An empty name makes no window.
    TMsgWindow(const std::string& className, Handler handler);
    ~TMsgWindow();
    TMsgWindow(const TMsgWindow&) = delete;
    TMsgWindow& operator=(const TMsgWindow&) = delete;

    platform::Hwnd Handle() const { return handle_; }
    const std::string& ClassName() const { return className_; }

  private:
    std::string className_;  // at most 255 characters
    Handler handler_;
    platform::Hwnd handle_ = 0;
};

class TSerialPort;

struct PortEntry {
    int32_t Number = 0;
    TSerialPort* Owner = nullptr;
};

// Knows the COM ports present (probed upwards to COM99 as callers ask) and the port object that
// holds each.
class TCOMManager {
  public:
    using NotifyProc = void (*)(void* pointer);
    using NotifyEvent = std::function<void(TCOMManager& sender)>;

    // The window "Ser" + the date and time, then a scan of COM1..COM4.
    TCOMManager();
    ~TCOMManager();
    TCOMManager(const TCOMManager&) = delete;
    TCOMManager& operator=(const TCOMManager&) = delete;

    int32_t LastScanned = 0;
    NotifyEvent OnPortArrival;
    NotifyEvent OnPortRemoval;

    void ScanPorts(int32_t n);
    bool RescanPorts();
    bool PortPresent(int32_t n);
    int32_t IndexOfPort(int32_t n) const;
    void UpdatePortOwner(TSerialPort& port);
    void DeviceChange(uint32_t message, uintptr_t wParam, intptr_t lParam);

    // Nodes called after every scan that probed something and every change a message brought.
    void AddNotify(NotifyProc proc, void* pointer);
    void RemoveNotify(NotifyProc proc, void* pointer);

    const std::vector<std::string>& PortNames() const { return names_; }
    const std::vector<PortEntry>& Ports() const { return entries_; }
    const TMsgWindow& Window() const { return *window_; }

  private:
    void CallNotifyList();

    std::vector<std::string> names_;
    std::vector<PortEntry> entries_;
    std::vector<std::pair<NotifyProc, void*>> notifyList_;
    std::unique_ptr<TMsgWindow> window_;
};

// The manager made at library load; null before and after.
TCOMManager* COMManager();
void CreateCOMManager();
void FreeCOMManager();

class TSerialPort;

// Waits for the events of one open port and dispatches them.
class TSerThread {
  public:
    explicit TSerThread(TSerialPort& port);
    ~TSerThread();  // joins
    void Start();
    TSerThread(const TSerThread&) = delete;
    TSerThread& operator=(const TSerThread&) = delete;

    void Terminate();
    // Makes the wait look at the port again (after a write, for the output queue).
    void Wake();
    bool OnOwnThread() const { return std::this_thread::get_id() == ownId_.load(); }
    uint32_t EventMask = 0;  // of the last wait

  private:
    void Execute();

    TSerialPort& port_;
    std::atomic<bool> terminated_{false};
    std::atomic<std::thread::id> ownId_{};
    int wakeFd_ = -1;
    std::thread thread_;
};

class TSerialPort : public TCommandPort {
  public:
    using Event = std::function<void(TSerialPort& sender)>;

    TSerialPort();
    ~TSerialPort() override;  // closes an open port
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    bool Active = false;
    int32_t Port = 0;
    int32_t OutBufSize = 4096;
    int32_t InBufSize = 4096;
    bool Overlapped = false;
    TBaudrate BaudRate = TBaudrate::br_009600;
    uint8_t DataBits = 4;  // 0..4 for 4..8 data bits
    uint8_t Parity = 0;
    uint8_t StopBits = 0;
    bool CtsFlow = false;
    bool DsrFlow = false;
    bool XonXoff = false;
    bool RtsEnable = true;
    bool DtrEnable = true;
    char XonChar = 0x11;
    char XoffChar = 0x13;
    uint16_t XoffLimit = 0;
    uint16_t XonLimit = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EventChar = 13;
    int32_t RxBufThreshold = 0;
    bool ParityCheck = false;
    bool TxContinueOnXoff = false;
    bool ReplaceErrors = false;
    bool DiscardNull = false;
    bool AbortOnError = false;
    int32_t ReadTimeout = 0;
    int32_t WriteTimeout = 0;
    bool SyncEvents = true;
    bool EventsEnabled = true;

    Event OnBreak, OnCTS, OnDSR, OnError, OnRing, OnRLSD, OnRxChar, OnRxFlag, OnTxEmpty, OnRxBuf;
    // The manager's notice that the port's device went away (also raised once on a hang-up).
    Event OnPortLost;

    bool Open();
    void Close();
    void GetQueueCounts(int32_t& in, int32_t& out);

    // The file descriptor of the open port; -1 when closed.
    int Handle() const { return fd_; }
    // The event mask of the last open.
    uint32_t Mask() const { return mask_; }
    bool HasThread() const { return thread_ != nullptr; }
    // The rate the line runs at; 0 when closed.
    int32_t LineRate() const;

    virtual void PortLost();
    void DispatchEvents(uint32_t mask);

    // TCommandPort
    int32_t PortNumber() const override { return Port; }
    char GetEventChar() const override { return EventChar; }
    std::string ReadText() override;
    int32_t WriteText(const std::string& text) override;
    int32_t ReadBytes(uint8_t* buffer, int32_t count) override;
    int32_t InQueueCount() override;
    TBaudrate GetBaudRate() const override { return BaudRate; }
    void SetBaudRate(TBaudrate rate) override { BaudRate = rate; }
    void SetActive(bool on) override;

  private:
    friend class TSerThread;
    // Moves what the line holds into the input buffer; the bytes moved, -1 on hang-up.
    int Fill();
    void PostEvents(uint32_t mask);
    void JoinRetiredThread();

    int fd_ = -1;
    uint32_t mask_ = 0;
    std::unique_ptr<TSerThread> thread_;
    // A thread whose own handler closed the port: joined at the next open or at destruction.
    std::unique_ptr<TSerThread> retired_;
    std::mutex inputLock_;
    std::string input_;
    std::atomic<bool> txPending_{false};
    std::atomic<bool> lost_{false};
    std::unique_ptr<TMsgWindow> syncWindow_;
};

}  // namespace ulxgrab
