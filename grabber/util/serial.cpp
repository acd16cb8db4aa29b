/*
 * Runs serial ports on file descriptors and reports their events to handlers. TCOMManager keeps
 * the ports found and the TSerialPort that owns each; a device-change message makes it scan again
 * and tell the owners of vanished ports. An open port with handlers has a TSerThread, which polls
 * the descriptor, moves arriving bytes into the port's input buffer under inputLock_ and raises
 * event bits. These are dispatched on that thread or, with SyncEvents, posted to a window of the
 * port. Handlers must be set before Open, which derives the event mask from them.
 */
#include "grabber/util/serial.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "grabber/util/ini_file.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace ulxgrab {
namespace {

constexpr int32_t kLastPort = 99;
// Ports the constructor probes; higher numbers up to kLastPort are probed when PortPresent first
// asks for them.
constexpr int32_t kStartScan = 4;
constexpr size_t kClassNameChars = 255;
constexpr uint32_t kEventMessage = platform::WM_USER + 1;
// How often the event thread looks at the output queue and modem lines while it waits for them.
constexpr int kLineLookMs = 5;
// A write that asks for no time-out still gives up after this long: a line nobody reads would
// hold the caller forever.
constexpr int32_t kDefaultWriteLimitMs = 5000;

TCOMManager* g_manager = nullptr;

}  // namespace

// ---- TMsgWindow ----

TMsgWindow::TMsgWindow(const std::string& className, Handler handler)
    : className_(className.substr(0, kClassNameChars)), handler_(std::move(handler)) {
    if (className_.empty()) return;
    // The callback holds this, so the object must stay at its address while the window exists.
    handle_ = platform::CreateWindow(
        className_, [this](platform::Hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
            if (handler_) handler_(message, wParam, lParam);
            return intptr_t{0};
        });
}

TMsgWindow::~TMsgWindow() {
    if (handle_ != 0) platform::DestroyWindow(handle_);
}

// ---- TCOMManager ----

TCOMManager::TCOMManager() {
    window_ = std::make_unique<TMsgWindow>(
        "Ser" + DateTimeToStr(Now()), [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
            DeviceChange(message, wParam, lParam);
        });
    ScanPorts(kStartScan);
}

TCOMManager::~TCOMManager() = default;

void TCOMManager::CallNotifyList() {
    // Walks a copy, so a callback may add or remove nodes without disturbing the loop.
    const auto nodes = notifyList_;
    for (const auto& [proc, pointer] : nodes) {
        try {
            proc(pointer);
        } catch (...) {
            return;  // a failing node ends the walk
        }
    }
}

// Probes just the numbers not looked at yet: with LastScanned 4, n = 6 tries 5 and 6, and n = 3
// returns at once. names_ and entries_ grow together, so an index means the same port in both.
void TCOMManager::ScanPorts(int32_t n) {
    n = std::min(n, kLastPort);
    if (LastScanned >= n) return;
    for (int32_t k = LastScanned + 1; k <= n; ++k) {
        if (!platform::serial::PortPresent(k)) continue;
        names_.push_back("COM" + std::to_string(k));
        entries_.push_back({k, nullptr});
    }
    LastScanned = n;
    CallNotifyList();
}

bool TCOMManager::RescanPorts() {
    const auto oldEntries = std::move(entries_);
    names_.clear();
    entries_.clear();
    const int32_t limit = LastScanned;
    LastScanned = 0;
    ScanPorts(limit);
    // Equal sizes do not prove equal ports: if COM3 went and COM4 came, the count stays and the
    // loop below finds the change.
    bool changed = oldEntries.size() != entries_.size();
    for (const PortEntry& old : oldEntries) {
        if (PortPresent(old.Number)) {
            entries_[static_cast<size_t>(IndexOfPort(old.Number))].Owner = old.Owner;
        } else {
            if (old.Owner != nullptr) old.Owner->PortLost();
            changed = true;
        }
    }
    return changed;
}

bool TCOMManager::PortPresent(int32_t n) {
    ScanPorts(n);
    return IndexOfPort(n) >= 0;
}

int32_t TCOMManager::IndexOfPort(int32_t n) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].Number == n) return static_cast<int32_t>(i);
    return -1;
}

void TCOMManager::UpdatePortOwner(TSerialPort& port) {
    for (PortEntry& entry : entries_) {
        if (entry.Number != port.Port) continue;
        entry.Owner = port.Active ? &port : nullptr;
        return;
    }
}

void TCOMManager::DeviceChange(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message != platform::WM_DEVICECHANGE || lParam == 0) return;
    const auto* broadcast = reinterpret_cast<const platform::DeviceBroadcast*>(lParam);
    if (broadcast->deviceType != platform::DBT_DEVTYP_PORT) return;
    // Points at the member itself, not a copy, so that the catch below can clear the handler that
    // failed.
    NotifyEvent* event = nullptr;
    if (wParam == platform::DBT_DEVICEARRIVAL)
        event = &OnPortArrival;
    else if (wParam == platform::DBT_DEVICEREMOVECOMPLETE)
        event = &OnPortRemoval;
    else
        return;
    if (!RescanPorts()) return;
    if (*event) {
        try {
            (*event)(*this);
        } catch (...) {
            *event = nullptr;  // a handler that failed once is not called again
        }
    }
    CallNotifyList();
}

void TCOMManager::AddNotify(NotifyProc proc, void* pointer) {
    notifyList_.emplace_back(proc, pointer);
}

void TCOMManager::RemoveNotify(NotifyProc proc, void* pointer) {
    // Removes all equal pairs, so one call undoes repeated AddNotify calls with the same
    // arguments.
    std::erase(notifyList_, std::make_pair(proc, pointer));
}

TCOMManager* COMManager() {
    return g_manager;
}

void CreateCOMManager() {
    if (g_manager == nullptr) g_manager = new TCOMManager();
}

void FreeCOMManager() {
    delete g_manager;
    g_manager = nullptr;
}

// ---- TSerThread ----

TSerThread::TSerThread(TSerialPort& port) : port_(port) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Separate from construction so that Open can store the object in thread_ before the loop runs; a
// handler that calls Close needs to find it there.
void TSerThread::Start() {
    thread_ = std::thread([this] { Execute(); });
}

TSerThread::~TSerThread() {
    Terminate();
    if (thread_.joinable()) thread_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TSerThread::Terminate() {
    // The flag comes before the wake-up, or the loop could wake, find it unset and sleep again.
    terminated_ = true;
    Wake();
}

void TSerThread::Wake() {
    const uint64_t one = 1;
    if (wakeFd_ >= 0) [[maybe_unused]]
        auto n = ::write(wakeFd_, &one, sizeof one);
}

void TSerThread::Execute() {
    ownId_ = std::this_thread::get_id();
    const uint32_t mask = port_.mask_;
    const int fd = port_.fd_;
    const uint32_t modemEvents = EV_CTS | EV_DSR | EV_RING | EV_RLSD;
    int lines = 0;
    // A pseudo-terminal has no modem lines: their events never fire.
    bool watchLines = (mask & modemEvents) != 0 && platform::serial::ModemLines(fd, lines);
    bool hungUp = false;
    while (!terminated_) {
        // poll ignores a negative descriptor; without this a hung-up line would report POLLHUP at
        // once in every round and keep the loop spinning.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {hungUp ? -1 : fd, POLLIN, 0}};
        // Modem lines and an emptied output queue do not wake poll, so they are looked at every 5
        // ms. Otherwise the thread sleeps until input or a wake-up comes.
        const bool lookAtLines = watchLines || ((mask & EV_TXEMPTY) != 0 && port_.txPending_);
        const int ready = ::poll(fds, 2, lookAtLines ? kLineLookMs : -1);
        if (terminated_) break;
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
        }
        uint32_t events = 0;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            // Remembered so that the search for EventChar covers just the bytes added by this
            // Fill.
            const size_t before = [&] {
                std::lock_guard<std::mutex> guard(port_.inputLock_);
                return port_.input_.size();
            }();
            const int moved = port_.Fill();
            if (moved > 0) {
                events |= EV_RXCHAR;
                std::lock_guard<std::mutex> guard(port_.inputLock_);
                if (port_.input_.find(port_.EventChar, before) != std::string::npos)
                    events |= EV_RXFLAG;
            }
            // Bytes left at a hang-up are delivered first: Fill returns their count, and a later
            // round, finding nothing more, gets here.
            if (moved < 0 || (moved == 0 && (fds[1].revents & (POLLHUP | POLLERR)))) {
                // The other end went away: tell the owner once and stop watching the line.
                hungUp = true;
                if (!port_.lost_.exchange(true)) port_.PortLost();
            }
        }
        // txPending_ is set by WriteText and cleared here, so an emptied queue raises one event
        // and an idle line raises none.
        if ((mask & EV_TXEMPTY) && port_.txPending_ && platform::serial::OutQueue(fd) == 0) {
            port_.txPending_ = false;
            events |= EV_TXEMPTY;
        }
        if (watchLines) {
            int now = 0;
            if (platform::serial::ModemLines(fd, now)) {
                // XOR leaves the lines that differ from the last look: CTS and DSR before, DSR
                // now, gives CTS. Ring counts at its falling edge, so one ring pulse gives one
                // event.
                const int changed = now ^ lines;
                if (changed & TIOCM_CTS) events |= EV_CTS;
                if (changed & TIOCM_DSR) events |= EV_DSR;
                if ((changed & TIOCM_RNG) && !(now & TIOCM_RNG)) events |= EV_RING;
                if (changed & TIOCM_CAR) events |= EV_RLSD;
                lines = now;
            }
        }
        events &= mask;
        if (events == 0) continue;
        EventMask = events;
        if (port_.SyncEvents)
            port_.PostEvents(events);
        else
            port_.DispatchEvents(events);
    }
}

// ---- TSerialPort ----

TSerialPort::TSerialPort() = default;

TSerialPort::~TSerialPort() {
    Close();
    JoinRetiredThread();
}

void TSerialPort::JoinRetiredThread() {
    // Resetting joins, and a thread cannot join itself; called from its own handler, this leaves
    // the thread for a later Open or the destructor.
    if (retired_ && !retired_->OnOwnThread()) retired_.reset();
}

bool TSerialPort::Open() {
    if (Active || Port < 1) return false;
    JoinRetiredThread();
    // Settings the line cannot take: 4 data bits, DSR handshake, 1.5 stop bits beyond 5 data
    // bits, a rate outside the table.
    const int32_t baud = BaudrateValue(BaudRate);
    if (DataBits == 0 || DataBits > 4 || DsrFlow || baud == 0 || Parity > 4 || StopBits > 2 ||
        (StopBits == 1 && DataBits != 1))
        return false;
    const std::string path = platform::serial::DevicePath(Port);
    if (path.empty()) return false;
    const int fd = platform::serial::OpenPort(path, true);
    if (fd < 0) return false;
    platform::serial::LineSettings line;
    line.baud = baud;
    // DataBits counts from 4, so 1 to 4 mean 5 to 8 bits.
    line.dataBits = DataBits + 4;
    line.parity = Parity;
    line.stopBits = StopBits;
    line.parityCheck = ParityCheck;
    line.ctsFlow = CtsFlow;
    line.xonXoff = XonXoff;
    line.rtsEnable = RtsEnable;
    line.dtrEnable = DtrEnable;
    line.xonChar = XonChar;
    line.xoffChar = XoffChar;
    if (!platform::serial::Configure(fd, line)) {
        platform::serial::ClosePort(fd);
        return false;
    }
    uint32_t mask = 0;
    if (OnBreak) mask |= EV_BREAK;
    if (OnCTS) mask |= EV_CTS;
    if (OnDSR) mask |= EV_DSR;
    if (OnError) mask |= EV_ERR;
    if (OnRing) mask |= EV_RING;
    if (OnRLSD) mask |= EV_RLSD;
    // OnRxBuf has no bit of its own: arriving bytes trigger it and DispatchEvents checks the
    // threshold.
    if (OnRxChar || OnRxBuf) mask |= EV_RXCHAR;
    if (OnRxFlag) mask |= EV_RXFLAG;
    if (OnTxEmpty) mask |= EV_TXEMPTY;
    fd_ = fd;
    mask_ = mask;
    lost_ = false;
    txPending_ = false;
    {
        std::lock_guard<std::mutex> guard(inputLock_);
        input_.clear();
    }
    // The port is open and owned before its thread starts: from then on a handler may close it.
    Active = true;
    if (TCOMManager* manager = COMManager()) {
        // Called for its scan: port 12 has no entry while just 1 to 4 were looked at, and
        // UpdatePortOwner would find nothing to mark.
        manager->PortPresent(Port);
        manager->UpdatePortOwner(*this);
    }
    // Without handlers there is no thread, and the read methods fetch the input themselves.
    if (mask != 0) {
        if (SyncEvents) {
            syncWindow_ = std::make_unique<TMsgWindow>(
                "SerialPortEvents", [this](uint32_t message, uintptr_t wParam, intptr_t) {
                    if (message == kEventMessage && Active)
                        DispatchEvents(static_cast<uint32_t>(wParam));
                });
        }
        thread_ = std::make_unique<TSerThread>(*this);
        thread_->Start();
    }
    return true;
}

void TSerialPort::Close() {
    if (!Active) return;
    if (thread_) {
        if (thread_->OnOwnThread()) {
            // Called from one of the port's own handlers: the thread leaves its loop when the
            // handler returns and is joined later, never by itself.
            thread_->Terminate();
            retired_ = std::move(thread_);
        } else {
            thread_.reset();  // wakes and joins the thread before its descriptor goes
        }
    }
    // The posting thread has been joined or is the caller, so it can post nothing to the window
    // while this goes.
    syncWindow_.reset();
    platform::serial::ClosePort(fd_);
    fd_ = -1;
    // Must be false before UpdatePortOwner, which otherwise would keep this port as the owner.
    Active = false;
    if (TCOMManager* manager = COMManager()) manager->UpdatePortOwner(*this);
}

void TSerialPort::SetActive(bool on) {
    if (on && !Active)
        Active = Open();
    else if (!on && Active)
        Close();
}

int32_t TSerialPort::LineRate() const {
    return fd_ >= 0 ? platform::serial::ReadRate(fd_) : 0;
}

// Adds the bytes already moved to input_ to those still in the driver: 30 and 12 make 42.
void TSerialPort::GetQueueCounts(int32_t& in, int32_t& out) {
    in = 0;
    out = 0;
    if (!Active) return;
    std::lock_guard<std::mutex> guard(inputLock_);
    in = static_cast<int32_t>(input_.size()) + platform::serial::InQueue(fd_);
    out = platform::serial::OutQueue(fd_);
}

int32_t TSerialPort::InQueueCount() {
    int32_t in = 0;
    int32_t out = 0;
    GetQueueCounts(in, out);
    return in;
}

void TSerialPort::PortLost() {
    if (OnPortLost) OnPortLost(*this);
}

// Takes inputLock_ itself, so callers must not hold it. Returns the bytes moved, 0 for an empty
// line and -1 for a line that ended with nothing read; when some bytes came first, their count is
// returned and the end shows in a later call.
int TSerialPort::Fill() {
    std::lock_guard<std::mutex> guard(inputLock_);
    if (fd_ < 0) return 0;
    int moved = 0;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            input_.append(chunk, static_cast<size_t>(n));
            moved += static_cast<int>(n);
            continue;
        }
        if (n == 0 || errno == EIO) return moved > 0 ? moved : -1;
        return moved;  // EAGAIN: the line is empty
    }
}

std::string TSerialPort::ReadText() {
    if (!Active) return {};
    Fill();
    std::lock_guard<std::mutex> guard(inputLock_);
    std::string text;
    text.swap(input_);
    return text;
}

int32_t TSerialPort::ReadBytes(uint8_t* buffer, int32_t count) {
    if (!Active || buffer == nullptr || count <= 0) return 0;
    Fill();
    std::lock_guard<std::mutex> guard(inputLock_);
    const size_t n = std::min(input_.size(), static_cast<size_t>(count));
    std::copy_n(input_.data(), n, buffer);
    input_.erase(0, n);
    return static_cast<int32_t>(n);
}

// Returns the bytes accepted, which may be fewer than given: the limit covers the whole call, not
// each write.
int32_t TSerialPort::WriteText(const std::string& text) {
    if (!Active) return 0;
    const int32_t limitMs = WriteTimeout > 0 ? WriteTimeout : kDefaultWriteLimitMs;
    const uint32_t start = platform::TickCount();
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 gives 32
        // ms.
        if (static_cast<int32_t>(platform::TickCount() - start) >= limitMs) break;
        pollfd out{fd_, POLLOUT, 0};
        ::poll(&out, 1, 1);
    }
    if (written > 0) {
        // Set before the wake-up, so the thread sees it when it chooses its poll time-out.
        txPending_ = true;
        if (thread_) thread_->Wake();  // it watches the output queue from now on
    }
    return static_cast<int32_t>(written);
}

void TSerialPort::PostEvents(uint32_t mask) {
    if (syncWindow_) platform::PostMessage(syncWindow_->Handle(), kEventMessage, mask, 0);
}

void TSerialPort::DispatchEvents(uint32_t mask) {
    // Events that come while disabled are dropped, not kept; bytes already received stay in the
    // input buffer.
    if (!EventsEnabled) return;
    auto call = [this](const Event& event) {
        if (event) event(*this);
    };
    if (mask & EV_BREAK) call(OnBreak);
    if (mask & EV_CTS) call(OnCTS);
    if (mask & EV_DSR) call(OnDSR);
    if (mask & EV_ERR) call(OnError);
    if (mask & EV_RING) call(OnRing);
    if (mask & EV_RLSD) call(OnRLSD);
    if (mask & EV_RXCHAR) {
        call(OnRxChar);
        // Counted after OnRxChar, which may have read the input: with threshold 10 and everything
        // read, OnRxBuf is not called.
        if (OnRxBuf && RxBufThreshold > 0 && InQueueCount() >= RxBufThreshold) call(OnRxBuf);
    }
    if (mask & EV_RXFLAG) call(OnRxFlag);
    if (mask & EV_TXEMPTY) call(OnTxEmpty);
}

}  // namespace ulxgrab
