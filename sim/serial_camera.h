// The simulated camera on a serial line: the far end of a pseudo-terminal pair, answering the
// Corvane command words from the table the bus camera shares. It echoes each command line, then
// answers it; switches make it silent, echo only, late, split its answers, answer in capitals,
// reject commands or send a line that never ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/camera_words.h"

namespace sim {

class SerialCamera {
  public:
    struct Switches {
        bool silent = false;       // neither echo nor answer
        bool echoOnly = false;     // the echo, no answer
        uint32_t lateMs = 0;       // the answer comes this late (tick time)
        bool split = false;        // the answer comes in two pieces, 50 ms apart
        bool capitals = false;     // the answer in capitals
        bool reject = false;       // every command answered "!ERR,2"
        bool endlessLine = false;  // after the echo, bytes without a line end until switched off
        bool noEcho = false;       // the answer without the echo
        std::string lineEnd = "\r\n";
    };

    // Opens the pair; Available() tells whether that worked (no /dev/ptmx: it does not).
    SerialCamera();
    // Stops and joins the thread, then closes both ends.
    ~SerialCamera();
    SerialCamera(const SerialCamera&) = delete;
    SerialCamera& operator=(const SerialCamera&) = delete;

    bool Available() const { return master_ >= 0; }
    // Why the pair could not be made.
    const std::string& Error() const { return error_; }
    // The slave's device path (/dev/pts/N).
    const std::string& SlavePath() const { return slavePath_; }
    // Maps COM `number` to the slave in ULX_SERIAL_PORTS (replacing that number's entry).
    void Bind(int number);

    void SetSwitches(const Switches& switches);
    CameraWords& Words() { return words_; }

    // The command lines received so far (without their line ends) and every byte received.
    std::vector<std::string> Commands() const;
    std::vector<uint8_t> Received() const;
    // Bytes to the host as they stand.
    void SendRaw(const std::vector<uint8_t>& bytes);
    // The rate the host set on the line; 0 when it cannot be read.
    int32_t LineRate() const;

  private:
    void Run();
    void HandleLine(const std::string& line);
    void Write(const std::string& text);

    int master_ = -1;
    int slave_ = -1;  // kept open: without it the master reads EIO once the host closes
    int wake_ = -1;
    std::string slavePath_;
    std::string error_;
    CameraWords words_;
    mutable std::mutex lock_;
    Switches switches_;
    std::string partial_;
    std::vector<std::string> commands_;
    std::vector<uint8_t> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim
