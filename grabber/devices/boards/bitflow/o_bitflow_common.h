// What both BitFlow classes share: the board counts as open while DeviceHandle is not -1, and
// the camera file configures the board, so the class's own conf reading takes only "AcqModulo"
// (ShowErrMsg is not read).
#pragma once

#include <cstdint>
#include <string>

#include "grabber/devices/boards/o_board_grabber.h"

namespace ulxgrab {

class TBitflowCommon : public TBoardGrabber {
  public:
    using TBoardGrabber::TBoardGrabber;

    // Only "AcqModulo". True.
    bool ReadConf(int32_t /*handle*/, const std::string& fileName,
                  const std::string& section) override {
        return ReadConfKeysOf(fileName, section, kAcqModuloKeys);
    }

  protected:
    bool DeviceOpen() const override { return DeviceHandle != -1; }
};

}  // namespace ulxgrab
