/*
 * Turns COM numbers into device paths, tests whether a device is there, and sets up opened
 * descriptors as raw serial lines. A caller goes from DevicePath to OpenPort and then to
 * Configure, which relies on SetRate for the speed; the queue and modem-line queries work on the
 * same descriptor. No state is kept between calls, so the descriptor is the caller's to hand to
 * ClosePort.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace platform::serial {
namespace {

constexpr int kLastPort = 99;

// The entry for `number` in a list "5=/dev/ttyUSB0,6=/dev/pts/3"; empty when it names none.
std::string FromList(std::string_view list, int number) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        int value = 0;
        bool digits = true;
        for (char c : item.substr(0, equals)) {
            // The range test comes before the multiplication, so value stays below 1000 however
            // long the number is: "1000" is refused at its fourth digit, when value is 100. A
            // blank before the number also disqualifies the item.
            if (c < '0' || c > '9' || value > kLastPort) {
                digits = false;
                break;
            }
            value = value * 10 + (c - '0');
        }
        // The first item with the number wins, and "5=" yields an empty path, the same as no
        // entry.
        if (digits && value == number) return std::string(item.substr(equals + 1));
    }
    return {};
}

// For /dev/ttySn: the UART type the kernel found (0 = no UART behind the node).
bool UartPresent(const std::string& path) {
    constexpr std::string_view kPrefix = "/dev/ttyS";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0) return true;
    // substr(5) drops "/dev/", so /dev/ttyS4 is looked up as /sys/class/tty/ttyS4/type. An
    // unreadable file counts as no UART.
    std::ifstream type("/sys/class/tty/" + path.substr(5) + "/type");
    int value = 0;
    return static_cast<bool>(type >> value) && value != 0;
}

}  // namespace

std::string DevicePath(int number) {
    if (number < 1 || number > kLastPort) return {};
    // A variable that is set but empty still counts as a list, one that names no port.
    if (const char* list = std::getenv("ULX_SERIAL_PORTS")) return FromList(list, number);
    return "/dev/ttyS" + std::to_string(number - 1);
}

bool PortPresent(int number) {
    const std::string path = DevicePath(number);
    if (path.empty()) return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    return UartPresent(path);
}

int OpenPort(const std::string& path, bool exclusive) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!::isatty(fd)) {
        ::close(fd);
        errno = ENOTTY;
        return -1;
    }
    if (exclusive) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
            // close() may overwrite errno, so the reason for the failed lock is kept across it.
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

void ClosePort(int fd) {
    if (fd >= 0) ::close(fd);
}

bool Configure(int fd, const LineSettings& s) {
    if (s.dataBits < 5 || s.dataBits > 8 || s.parity < 0 || s.parity > 4 || s.stopBits < 0 ||
        s.stopBits > 2)
        return false;
    // One and a half stop bits exist only with five data bits, where the UART takes CSTOPB so.
    if (s.stopBits == 1 && s.dataBits != 5) return false;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    // cfmakeraw leaves IXOFF, IXANY and INPCK alone, so flow control or parity checking from an
    // earlier use of the port would survive without this.
    tio.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Cleared first because the settings below only add bits: a port last used with two stop bits
    // would otherwise keep CSTOPB.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[s.dataBits - 5];
    if (s.stopBits != 0) tio.c_cflag |= CSTOPB;
    switch (s.parity) {
        case 1:
            tio.c_cflag |= PARENB | PARODD;
            break;
        case 2:
            tio.c_cflag |= PARENB;
            break;
        case 3:
            // CMSPAR makes the parity bit constant: with PARODD it is 1 (mark), without it 0
            // (space).
            tio.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case 4:
            tio.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (s.parityCheck && s.parity != 0) tio.c_iflag |= INPCK;
    if (s.ctsFlow) tio.c_cflag |= CRTSCTS;
    if (s.xonXoff) {
        tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VSTART] = static_cast<cc_t>(s.xonChar);
        tio.c_cc[VSTOP] = static_cast<cc_t>(s.xoffChar);
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    // The rate goes last because SetRate reads the line settings back and changes only the speed;
    // a tcsetattr after it would put back the speed that tcgetattr fetched earlier.
    if (!SetRate(fd, s.baud)) return false;
    // The modem lines as the settings ask; a pseudo-terminal has none, which is no failure.
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) == 0) {
        lines = s.dtrEnable ? (lines | TIOCM_DTR) : (lines & ~TIOCM_DTR);
        // Hardware handshake raises RTS even when rtsEnable is off.
        lines = (s.rtsEnable || s.ctsFlow) ? (lines | TIOCM_RTS) : (lines & ~TIOCM_RTS);
        ::ioctl(fd, TIOCMSET, &lines);
    }
    return true;
}

int InQueue(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

int OutQueue(int fd) {
    int count = 0;
    return ::ioctl(fd, TIOCOUTQ, &count) == 0 ? count : 0;
}

bool ModemLines(int fd, int& bits) {
    bits = 0;
    return ::ioctl(fd, TIOCMGET, &bits) == 0;
}

}  // namespace platform::serial
