/*
 * Plays a camera on a pseudo-terminal: the constructor opens both ends and starts one thread,
 * which reads the master end, cuts the bytes into lines and hands them to HandleLine. That records
 * the line, copies the switches and sends echo and answer through Write. lock_ guards the
 * switches, the records and the unfinished line, and is released before the thread writes or
 * sleeps, so a caller of SetSwitches or Commands does not wait for a slow answer. The destructor
 * has to join the thread before it closes the descriptors.
 */
#include "sim/serial_camera.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/serial.h"

namespace sim {
namespace {

constexpr uint32_t kSplitPauseMs = 50;
// Run sends at most one such chunk per turn and waits up to 1 ms in each turn, so the endless line
// comes as a stream and not in one block.
constexpr size_t kEndlessChunk = 64;

std::string Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

SerialCamera::SerialCamera() {
    // Write depends on O_NONBLOCK: with a full line a blocking write would hang while the host
    // does not read, and the destructor could not join the thread.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) {
        error_ = std::string("posix_openpt: ") + std::strerror(errno);
        return;
    }
    char name[128] = {};
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        // The text is made before close, which may change errno.
        error_ = std::string("pseudo-terminal: ") + std::strerror(errno);
        ::close(master_);
        master_ = -1;
        return;
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ >= 0) {
        // A raw line from the start, so that nothing the camera sends comes back as an echo
        // before the host has set the line up.
        termios tio{};
        if (::tcgetattr(slave_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slave_, TCSANOW, &tio);
        }
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, because Run uses the descriptors without a lock.
    thread_ = std::thread([this] { Run(); });
}

SerialCamera::~SerialCamera() {
    if (thread_.joinable()) {
        // Set before the wake-up, since Run tests it right after poll returns.
        stop_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    for (int fd : {wake_, slave_, master_})
        if (fd >= 0) ::close(fd);
}

// Rebuilds the list without the old entry and appends the new one. With
// "3=/dev/pts/4,5=/dev/pts/6", binding 3 to /dev/pts/9 gives "5=/dev/pts/6,3=/dev/pts/9".
void SerialCamera::Bind(int number) {
    std::string list;
    if (const char* current = std::getenv("ULX_SERIAL_PORTS")) {
        std::string rest = current;
        // The "=" belongs to the prefix so that number 1 does not match the entry "12=...".
        const std::string prefix = std::to_string(number) + "=";
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string item = rest.substr(0, comma);
            rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
            if (item.empty() || item.compare(0, prefix.size(), prefix) == 0) continue;
            list += item + ",";
        }
    }
    list += std::to_string(number) + "=" + slavePath_;
    ::setenv("ULX_SERIAL_PORTS", list.c_str(), 1);
}

void SerialCamera::SetSwitches(const Switches& switches) {
    std::lock_guard<std::mutex> guard(lock_);
    switches_ = switches;
}

std::vector<std::string> SerialCamera::Commands() const {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
}

std::vector<uint8_t> SerialCamera::Received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

void SerialCamera::SendRaw(const std::vector<uint8_t>& bytes) {
    Write(std::string(bytes.begin(), bytes.end()));
}

int32_t SerialCamera::LineRate() const {
    // Line settings belong to the terminal and not to a descriptor, so the camera's own slave end
    // shows what the host has set.
    return slave_ >= 0 ? platform::serial::ReadRate(slave_) : 0;
}

void SerialCamera::Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size() && !stop_) {
        const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN means that the line is full; the loop then waits at most 10 ms for room before it
        // looks at stop_ again. Other errors drop the rest of the text.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd out{master_, POLLOUT, 0};
        ::poll(&out, 1, 10);
    }
}

void SerialCamera::HandleLine(const std::string& line) {
    Switches s;
    {
        std::lock_guard<std::mutex> guard(lock_);
        commands_.push_back(line);
        // One copy serves the whole line; a change of switches counts from the next line on.
        s = switches_;
    }
    if (s.silent) return;
    if (!s.noEcho) Write(line + s.lineEnd);
    if (s.echoOnly || s.endlessLine) return;
    const std::string_view view(line);
    const size_t blank = view.find(' ');
    // For "gain  12 " the word is "gain" and the arguments are "12"; without a blank the word is
    // the whole line and the arguments are empty.
    const std::string_view word = view.substr(0, blank);
    const std::string args =
        blank == std::string_view::npos ? std::string() : Trim(view.substr(blank + 1));
    std::string answer;
    if (s.reject) {
        answer = "!ERR,2";
    } else {
        const auto found = words_.Answer(word, args);
        answer = found ? *found : "!ERR,1";
    }
    if (s.capitals)
        for (char& c : answer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The table joins the lines of a long answer with "\r\n"; the line has its own ending.
    std::string text;
    // With the ending "\r", the answer "a\r\nb" becomes "a\rb\r". The last piece gets an ending
    // too, so an empty answer still sends one.
    for (size_t start = 0;;) {
        const size_t end = answer.find("\r\n", start);
        text += answer.substr(start, end - start) + s.lineEnd;
        if (end == std::string::npos) break;
        start = end + 2;
    }
    if (s.lateMs > 0) platform::SleepMs(s.lateMs);
    if (s.split) {
        const size_t half = text.size() / 2;
        Write(text.substr(0, half));
        platform::SleepMs(kSplitPauseMs);
        Write(text.substr(half));
    } else {
        Write(text);
    }
}

void SerialCamera::Run() {
    while (!stop_) {
        bool endless = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            endless = switches_.endlessLine && !commands_.empty();
        }
        pollfd fds[2] = {{wake_, POLLIN, 0}, {master_, POLLIN, 0}};
        // The 1 ms keeps the endless line flowing; otherwise a newly set switch is seen after 100
        // ms at the latest.
        const int ready = ::poll(fds, 2, endless ? 1 : 100);
        if (stop_) break;
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
        }
        if (endless) Write(std::string(kEndlessChunk, 'A'));
        if (!(fds[1].revents & POLLIN)) continue;
        char chunk[4096];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0) continue;
        // Collected under the lock but handled after it, because HandleLine takes the same
        // non-recursive mutex.
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> guard(lock_);
            received_.insert(received_.end(), chunk, chunk + n);
            for (ssize_t i = 0; i < n; ++i) {
                const char c = chunk[i];
                // Only "\r" ends a line and "\n" is skipped, so "\r\n" counts once. A line cut by
                // the read stays in partial_ for the next one.
                if (c == '\r') {
                    lines.push_back(partial_);
                    partial_.clear();
                } else if (c != '\n') {
                    partial_.push_back(c);
                }
            }
        }
        for (const auto& line : lines) HandleLine(line);
    }
}

}  // namespace sim
