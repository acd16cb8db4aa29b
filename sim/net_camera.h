// The network camera's far end for tests: a TCP command server and a UDP frame sender on
// 127.0.0.1, on ports the system picks, so that tests may run side by side. It records every
// command, answers "?snap" and ":grab on" with frames of a known pattern cut into datagrams with
// the 28-byte header, and has switches for what networks and cameras get wrong: lost, reordered,
// repeated and cut datagrams, a wrong buffer bit, wrong numbers, packed payloads and a sender
// at another address (127.0.0.2).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class NetCamera {
  public:
    static constexpr size_t kHeaderSize = 28;
    static constexpr size_t kDefaultFrameBytes = 320 * 240;

    // What goes wrong with the frames sent next; datagrams are named by their true number.
    struct Faults {
        std::set<uint32_t> drop{};                // not sent
        bool reverse = false;                     // the frame's datagrams in reverse order
        std::set<uint32_t> duplicate{};           // sent twice in a row
        std::map<uint32_t, size_t> truncate{};    // only this many bytes (header included) sent
        bool bufferBit = false;                   // flags bit 0 set, whatever buffer was meant
        std::map<uint32_t, uint32_t> renumber{};  // the number written into the header instead
        bool compressed = false;                  // packed payloads, as after ":zip on"
        bool foreign = false;                     // sent from 127.0.0.2
    };

    // Listening and ready to send when constructed.
    NetCamera();
    ~NetCamera();
    NetCamera(const NetCamera&) = delete;
    NetCamera& operator=(const NetCamera&) = delete;

    uint16_t CommandPort() const { return commandPort_; }
    // A UDP port free at the time of the call, for the grabber's server.
    static uint16_t FreeUdpPort();

    // Every command received so far, in order, without its "\r".
    std::vector<std::string> Commands() const;
    // Waits in real time until at least `count` commands have arrived.
    bool WaitForCommands(size_t count, std::chrono::milliseconds timeout) const;
    int Connections() const;

    // Bytes of one frame (default 320 x 240 of 8 bits).
    void SetFrameBytes(size_t bytes);
    // Frame number k of the pattern: every byte differs from the same byte of frame k + 1.
    static std::vector<uint8_t> Pattern(uint32_t frame, size_t bytes);
    // Frames begun so far; the next frame has this number.
    uint32_t FramesSent() const;
    // Waits in real time until `count` frames are wholly on the wire.
    bool WaitForFrames(uint32_t count, std::chrono::milliseconds timeout) const;

    // Faults for the next `frames` frames.
    void SetFaults(const Faults& faults, int frames = 1);
    // Frames sent for each "?snap" (default 1).
    void SetFramesPerSnap(int frames);
    // Pause between the frames of ":grab on" (default 20 ms) and after every eighth datagram
    // (default 20 us, so that a receiver's queue of ordinary size keeps up).
    void SetGrabInterval(std::chrono::microseconds interval);
    void SetDatagramGap(std::chrono::microseconds gap);

    // Sends the next frame to the buffer now, to where the last ":udp" said. False without a
    // destination.
    bool SendFrame(int buffer);
    // Sends the bytes as one datagram, as they stand.
    bool SendDatagram(const std::vector<uint8_t>& bytes, bool foreign = false);

  private:
    struct Datagram {
        std::vector<uint8_t> bytes;
        bool foreign = false;
    };

    void Serve();
    void Grab();
    void OnCommand(const std::string& command);
    void StopGrabbing();
    std::vector<Datagram> BuildFrame(int buffer);
    bool Send(const Datagram& datagram);

    int listener_ = -1;
    int sender_ = -1;
    int foreignSender_ = -1;
    int stop_ = -1;  // eventfd that wakes the server
    uint16_t commandPort_ = 0;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> commands_;
    int connections_ = 0;
    bool quit_ = false;
    bool grabbing_ = false;
    bool destinationKnown_ = false;
    uint32_t destAddress_ = 0;
    uint16_t destPort_ = 0;
    int bsize_ = 0;
    bool zip_ = false;
    size_t frameBytes_ = kDefaultFrameBytes;
    uint32_t framesSent_ = 0;
    uint32_t framesDone_ = 0;
    Faults faults_;
    int faultFrames_ = 0;
    int framesPerSnap_ = 1;
    std::chrono::microseconds grabInterval_{20000};
    std::chrono::microseconds gap_{20};

    std::mutex sendLock_;  // one frame at a time on the wire
    std::thread server_;
    std::thread grabber_;
};

}  // namespace sim
