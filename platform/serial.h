// Serial ports as the libraries use them: COM numbers mapped to device files, a presence test
// that never opens the device, and an open file descriptor set to a raw line with the COM port's
// settings. Rates without a B-constant go through termios2 (serial_rate.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace platform::serial {

// The device file of COM `number`: from ULX_SERIAL_PORTS ("5=/dev/ttyUSB0,6=/dev/pts/3") when it
// is set (a number it does not list has none), else /dev/ttyS(number - 1). Empty for numbers
// outside 1..99.
std::string DevicePath(int number);

// True when COM `number` has a device: the file is a character device and, for the kernel's
// 8250 ports (ttyS), its sysfs "type" is not 0 (the kernel keeps ttyS nodes for absent UARTs).
// Only stat() and sysfs reads: opening a port raises DTR and RTS and may block on carrier.
bool PortPresent(int number);

// Line settings of an open port.
struct LineSettings {
    int32_t baud = 9600;
    int dataBits = 8;  // 5..8
    int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 0;  // 0 one, 1 one and a half (5 data bits only), 2 two
    bool parityCheck = false;
    bool ctsFlow = false;  // RTS/CTS hardware handshake
    bool xonXoff = false;
    bool rtsEnable = false;
    bool dtrEnable = false;
    char xonChar = 0x11;
    char xoffChar = 0x13;
};

// Opens the device for reading and writing, non-blocking, without becoming its controlling
// terminal. With `exclusive` the port takes TIOCEXCL and an flock (root passes TIOCEXCL, not a
// held flock). -1 on failure, errno set.
int OpenPort(const std::string& path, bool exclusive);
void ClosePort(int fd);

// A raw line (no input or output translation, no echo, no signals, reads return at once) with
// the settings; false for settings the line cannot take.
bool Configure(int fd, const LineSettings& settings);

// Any rate in baud on the line, and the rate the line runs at (0 when it cannot be read).
bool SetRate(int fd, int32_t baud);
int32_t ReadRate(int fd);

// Bytes waiting in the input and output queues; 0 when the driver cannot tell.
int InQueue(int fd);
int OutQueue(int fd);

// The modem lines (TIOCM_* bits); false when the device has none (a pseudo-terminal).
bool ModemLines(int fd, int& bits);

}  // namespace platform::serial
