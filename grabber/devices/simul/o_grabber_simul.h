// TGrabberSimul, the grabber without hardware: replays the images of stored thermogram files
// named by a sequence list, one per grab with a fixed delay, or test patterns without a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grabber/core/o_grabber.h"

namespace ulxgrab {

// Entries a sequence list may announce; a larger SeqCount is taken for a broken list.
inline constexpr int32_t kMaxSeqCount = 1'000'000;

class TGrabberSimul : public TGrabber {
  public:
    TGrabberSimul();
    ~TGrabberSimul() override = default;

    // GrabMode, Conf and ConfSection; an empty Conf is simul.ini in the current directory, an
    // empty ConfSection "DEFAULT". True.
    bool DLLInit() override;
    // The sequence list, the conf file's image keys, then the grabber ini file's settings. True,
    // also without a list (test patterns).
    bool InitGrabber(int32_t param) override;
    // The image at SeqPos, without advancing and without keeping its header.
    bool SnapPicture(uint8_t* buffer) override;
    // Rewinds to SeqBeginning.
    bool StartGrabber() override;
    // The image at SeqPos and its header, then the next entry and the pause of SeqDelay ms. An
    // entry that cannot be read gives False and is passed over as well, so that one bad file
    // does not stop the sequence. `buffer` must hold PipelineBufferSize() bytes; no more than
    // that is ever written, whatever size the file's image has, and a successful grab writes
    // every one of them (zeros after a smaller image).
    bool GrabPicture(uint8_t* buffer, int32_t frameSelector) override;
    // PipelineBufferSize(): the grab writes all of it before the pipeline reads any.
    int64_t GrabPictureReach() const override;
    bool StopGrabber() override;
    bool CloseGrabber() override;
    bool DeviceHook() override;
    bool WaitTrigger(uint8_t* buffer) override;
    bool TriggerOn() override;
    bool TriggerOff() override;
    // The header of the last grabbed image (744 bytes or a UlxHeader) and its size, 0 when no
    // image with a header was grabbed. A null buffer only asks for the size.
    int32_t GetHeader(uint8_t* buffer) override;
    int32_t GetSeqPos() override;
    void SetSeqPos(int32_t pos) override;
    void GetSeqFile(int32_t index, std::string& name) override;

  private:
    enum class EntryRead { NoFile, Failed, Done };

    // Folder, delay, counts, mask and the file entries of the sequence list at `path`.
    void ReadSequence(const std::string& path);
    // The file entry at SeqPos split into its path and its image number (-1: the first image);
    // an empty path when SeqPos lies outside the list.
    void EntryAt(int32_t pos, std::string& path, int32_t& imageNumber) const;
    // Reads the pixels of the entry at SeqPos into `buffer` (at most `capacity` bytes, their
    // count into `filled`); with `keepHeader` its header goes to CamHeader744 or CamHeader.
    EntryRead ReadEntry(uint8_t* buffer, size_t capacity, bool keepHeader, size_t& filled);
    void Advance();

    // Packed data and pixels past the buffer of the entry read last, kept for the next.
    std::vector<uint8_t> readScratch_;
};

}  // namespace ulxgrab
