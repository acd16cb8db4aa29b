// TGrabberLiveVideo: the one class behind the Falcon boards and the uEye cameras, whose libraries
// mirror each other call for call. The board captures into image memories the grabber allocates
// and registers; a snapshot starts live video and freezes it, continuous acquisition runs into a
// sequence of BufferCount memories, and grab mode 2 doubles one field of the running live video.
// A LiveVideoTraits row holds where the two classes differ.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "grabber/devices/boards/live_video/live_video_entries.h"
#include "grabber/devices/boards/o_board_grabber.h"

namespace ulxgrab {

struct LiveVideoTraits {
    BoardTraits board;
    // The table the class's loader fills.
    LiveVideoEntries& (*entries)();
    // Failure texts of the board's opening and of the memory registration of a snapshot and of
    // a start in grab modes 0 and 2.
    const char* initFailed;
    const char* snapRegisterFailed;
    const char* startRegisterFailed;
    // Texts of a failed lock of a named buffer and of any failed unlock; null: not reported.
    const char* lockFailed;
    const char* unlockFailed;
    // Whether a named buffer is locked around its copy (the newest always is).
    bool locksNamed;
    // The wait after live video started, in hundredths of a second.
    int32_t startDelay;
    // Grab mode 4: the acquisition of mode 1, started by InitGrabber.
    bool mode4;
};

class TGrabberLiveVideo : public TBoardGrabber {
  public:
    // Send steps of the conf keys.
    enum Send : int {
        kSendVideoMode = 1,
        kSendVideoInput,
        kSendSyncLevel,
        kSendContrast,
        kSendBrightness,
        kSendColorMode,
        kSendHorFilter,
        kSendVertFilter,
        kSendDisplayMode,
        kSendScaler,
        kSendVideoSize,
        kSendCaptureMode,
        kSendImageSize,
        kSendImagePos,
        kSendAGC,
        kSendGamma,
        kSendSaturation,
        kSendHue,
    };

    explicit TGrabberLiveVideo(const LiveVideoTraits& traits);
    ~TGrabberLiveVideo() override;

    // The board number ("ID") and the grab mode from the grabber's own section, the board, the
    // settings, the device's own settings (Configure); in grab mode 4 (where the class has it)
    // the result of StartGrabber, otherwise True. False, and nothing else done, when the board
    // does not open.
    bool InitGrabber(int32_t param) override;
    // Grab modes 0 to 2: live video into memory 0 frozen, and its image copied; the memory
    // goes again in any case.
    bool SnapPicture(uint8_t* buffer) override;
    // Registers the memories of the grab mode and starts live video; False when it does not
    // start.
    bool StartGrabber() override;
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    // Live video off, the sequence cleared, every memory freed; whether the last free
    // succeeded.
    bool StopGrabber() override;
    // Live video off, the memories of the grab mode freed, the board closed; whether the close
    // succeeded.
    bool CloseGrabber() override;

    // The bytes of each image memory: the image, and the registered depth's image where that
    // is larger, so that the library fills no more than the memory holds.
    int64_t MemoryBytes() const;

  protected:
    LiveVideoEntries& Lib() const { return live_.entries(); }
    // The device's own settings: ReadConf of Conf and ConfSection.
    virtual void Configure();
    // The call of a conf key's send step.
    void Send(int step);

  private:
    // Allocates memory i and registers it; the library's result of adding it to the sequence
    // (-1 when the memory could not be had, and nothing is then handed to the library).
    int32_t RegisterMemory(int i);
    void FreeMemory(int i);
    // Memories 0 .. BufferCount - 1, as many as there are frame buffers.
    int MemoryCount() const;
    // The index of the frame buffer at `memory`; -1 when it is none of them.
    int MemoryIndex(const void* memory) const;
    // Copies the image out of memory i; False when it is not there or does not fit.
    bool CopyImage(uint8_t* buffer, int i) const;
    bool SequenceGrab(uint8_t* buffer, int32_t n);
    bool FieldGrab(uint8_t* buffer);
    // Source row 2k + 2 of memory 0 into rows 2k + 1 and 2k + 2; False without memory 0.
    bool DoubleField(uint8_t* buffer) const;
    bool ContinuousMode() const;

    const LiveVideoTraits& live_;
    std::array<int64_t, kFrameBufferCount> memoryBytes_{};
};

}  // namespace ulxgrab
