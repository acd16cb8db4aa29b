// The line rate through termios2, kept apart: <asm/termbits.h> redefines what <termios.h>
// declares, so the two cannot meet in one unit.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace platform::serial {

bool SetRate(int fd, int32_t baud) {
    if (baud <= 0) return false;
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    // Input speed follows the output speed.
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

int32_t ReadRate(int fd) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
    return static_cast<int32_t>(tio.c_ospeed);
}

}  // namespace platform::serial
