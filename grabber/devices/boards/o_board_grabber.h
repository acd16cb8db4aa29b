// TBoardGrabber, the one base of the frame-grabber board and industrial-camera classes: what
// every adapter does the same way (the library load of DLLInit, the device conf keys read and
// sent in the class's order, the two schemes that choose the frame a grab delivers, the ring of
// acquisition buffers and every copy into the caller's buffer), driven by one constexpr
// BoardTraits row per class that holds how the classes differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "grabber/core/device_kind.h"
#include "grabber/core/o_grabber.h"

namespace ulxgrab {

class TXIniFile;

// What the destructor does with the device before the object goes.
enum class DestroyClose : uint8_t {
    Always,     // CloseGrabber
    WhileOpen,  // CloseGrabber when the class says the device is open
    Never,
};

// How a grab in a continuous mode chooses its frame.
enum class FrameScheme : uint8_t {
    None,
    // The library reports the number of its newest complete buffer.
    Sequence,
    // The image is acquired on each grab; an expected number is compared with FrameCounter.
    Counter,
};

struct SequenceRule {
    // -2 and a named number refuse the buffer delivered last (LastSeqNum), which every choice
    // updates, refused or not. Without it -2 delivers the newest buffer in any case.
    bool refusesRepeat = false;
    // A named number n asks for the library's buffer n + numberBase.
    int32_t numberBase = 0;
    // A named number that is delivered leaves LastSeqNum as it was.
    bool namedKeepsLast = false;
};

struct CounterRule {
    // The FG9800 form: -2 and -3 acquire and advance, numbers outside 0..1000 acquire nothing
    // and give False. Otherwise numbers outside 0..1000 deliver without touching the counter.
    bool onlyCountedFetch = false;
};

struct BoardTraits {
    DeviceKind kind;
    // The class's own conf file in the current directory, for a Conf given empty (the original
    // wrote ".\itex.ini").
    const char* confFile;
    // The class puts in its own conf file (as it stands) and "DEFAULT" in InitGrabber, through
    // ApplyClassConf, not in DLLInit.
    bool confAtInit = false;
    int32_t imgWidth, imgHeight, imgBPP, grabBPP;
    int32_t deviceHandle = 0;
    int32_t boardHandle = -1;
    int32_t bufferCount = 8;
    DestroyClose destroyClose = DestroyClose::Always;
    FrameScheme scheme = FrameScheme::None;
    SequenceRule sequence{};
    CounterRule counter{};
    // The loader of the class's library; null for a class without one.
    bool (*load)() = nullptr;
};

// One key of a device conf file: read into a field of TGrabber (or a Boolean flag; with
// neither, the value goes to the send step only), with the class's default or, where a default
// names a field, that field's value when the key is read; a non-zero `send` step runs right
// after the value is stored.
struct ConfKey {
    const char* key;
    int32_t TGrabber::*field = nullptr;
    int32_t def = 0;
    int32_t TGrabber::*defField = nullptr;
    bool TGrabber::*flag = nullptr;
    int send = 0;
};

// The only key of the classes that read nothing else from their conf file.
inline constexpr ConfKey kAcqModuloKeys[] = {
    {.key = "AcqModulo", .field = &TGrabber::AcqModulo, .def = 1}};

class TBoardGrabber : public TGrabber {
  public:
    explicit TBoardGrabber(const BoardTraits& traits);

    const BoardTraits& Traits() const { return traits_; }

    // GrabMode, Conf and ConfSection, the class's conf file and "DEFAULT" where they are
    // empty, Conf as a file name this system opens; then the class's loader, whose result is
    // DLLLoaded and the result (True without a loader).
    bool DLLInit() override;
    bool DeviceHook() override;

    // Every buffer handed to a grab operation holds this many bytes: the exports' delivery
    // size. Copies into it and the image pipeline on it never go beyond.
    size_t Capacity() const;

    // A device writes its frames in its own depth (the class's grab depth) whatever GrabBPP
    // says, and at least one frame whatever AcqModulo says: the grab frame at the larger of
    // both.
    int64_t DeviceFrameBytes() const override;

  protected:
    // For the destructor of a class (the object's own operations are gone in the base's): closes
    // the device by the traits. Nothing when the class's library was never loaded, since its
    // entries are then unbound.
    void CloseForDestruction();
    // Whether the device is open, for DestroyClose::WhileOpen.
    virtual bool DeviceOpen() const;

    // DeviceFrameBytes for a frame of width x height pixels.
    int64_t DeviceFrameBytesOf(int32_t width, int32_t height) const;

    // Reads the keys in order from `section` of `ini`, calling send(step), or send(step, value)
    // where the step takes the value read, after each key with a step.
    template <class Send>
    void ReadConfKeys(TXIniFile& ini, const std::string& section, std::span<const ConfKey> keys,
                      Send&& send) {
        for (const ConfKey& key : keys) {
            const int32_t value = ReadConfKey(ini, section, key);
            if (key.send == 0) continue;
            if constexpr (std::is_invocable_v<Send&, int, int32_t>)
                send(key.send, value);
            else
                send(key.send);
        }
    }
    // The keys only, without the inherited part (ShowErrMsg is not read). True.
    bool ReadConfKeysOf(const std::string& fileName, const std::string& section,
                        std::span<const ConfKey> keys);
    // For a class with confAtInit: an empty Conf becomes the class's file, an empty
    // ConfSection "DEFAULT", and Conf a file name this system opens.
    void ApplyClassConf();

    // The sequence scheme: whether the library's newest buffer `seq` is delivered for the
    // frame selector `n`.
    bool SequenceWants(int32_t seq, int32_t n);
    // The sequence scheme's delivery from the ring: when the buffer is wanted and a whole grab
    // frame at `frame` lies inside the ring, it is copied into `buffer`; release() runs in any
    // case, then the pipeline on a delivered frame.
    template <class Release>
    bool DeliverFromRing(uint8_t* buffer, int32_t seq, int32_t n, const uint8_t* frame,
                         Release&& release) {
        const int64_t bytes = FrameSize();
        const bool deliver = SequenceWants(seq, n) && RingHolds(frame, bytes) &&
                             CopyFrame(buffer, Capacity(), frame, bytes);
        release();
        if (deliver) Pipeline(buffer);
        return deliver;
    }

    // The grab of most classes by grab mode: False for a nil buffer; modes 0 and 2 snap, mode 1
    // runs continuous(), higher modes acquire nothing and run the pipeline on the buffer.
    template <class Continuous>
    bool GrabByMode(uint8_t* buffer, Continuous&& continuous) {
        if (!buffer) return false;
        if (GrabMode == 0 || GrabMode == 2) return SnapPicture(buffer);
        if (GrabMode == 1) return continuous();
        Pipeline(buffer);
        return true;
    }

    // The counter scheme around acquire(), which puts an image into `buffer` and says whether
    // it succeeded.
    template <class Acquire>
    bool CounterGrab(uint8_t* buffer, int32_t n, Acquire&& acquire) {
        const bool counted = n >= 0 && n <= kCounterMax;
        if (traits_.counter.onlyCountedFetch) {
            if (!counted && n != -2 && n != -3) return false;
            const bool ok = acquire();
            const bool matched = FrameCounter == n;
            AdvanceCounter();
            const bool deliver = ok && (!counted || matched);
            if (deliver) Pipeline(buffer);
            return deliver;
        }
        if (!acquire()) return false;
        if (!counted) {
            Pipeline(buffer);
            return true;
        }
        const bool matched = FrameCounter == n;
        AdvanceCounter();
        if (matched) Pipeline(buffer);
        return matched;
    }

    // Copies `bytes` from `src` to `dst`, which holds `capacity` bytes. False, and nothing
    // copied, when they do not fit or a pointer is null.
    static bool CopyFrame(uint8_t* dst, size_t capacity, const uint8_t* src, int64_t bytes);

    // FrameBuffers[0] as a ring of `frames` buffers of `frameBytes` each. False, with no ring,
    // when the size is 0 or cannot be had: nothing is then handed to a library.
    bool AllocateRing(int64_t frames, int64_t frameBytes);
    // Keeps the ring when it holds at least that much, else allocates it.
    bool EnsureRing(int64_t frames, int64_t frameBytes);
    uint8_t* Ring() const { return FrameBuffers[0].get(); }
    int64_t RingBytes() const { return ringBytes_; }
    // Whether `bytes` bytes at `frame` lie inside the ring.
    bool RingHolds(const uint8_t* frame, int64_t bytes) const;

    // The image pipeline on a buffer of Capacity() bytes.
    void Pipeline(uint8_t* buffer) { ProcessImage(buffer, Capacity()); }

    static constexpr int32_t kCounterMax = 1000;

  private:
    int32_t ReadConfKey(TXIniFile& ini, const std::string& section, const ConfKey& key);
    void AdvanceCounter();

    const BoardTraits& traits_;
    int64_t ringBytes_ = 0;
};

}  // namespace ulxgrab
