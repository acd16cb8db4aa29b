// ldBitflw: run-time binding of the BitFlow board library bid.dll (libbid.so) and its camera
// library cid.dll (libcid.so); both are needed. Only the entries the BitFlow adapter calls are
// bound, and a library lacking one of them fails to load. A result of 0 means success. At unload
// the unit lets both libraries go while bid.dll's first entry is bound.
#pragma once

#include <cstdint>

#include "grabber/core/loader_unit.h"

namespace ulxgrab {

// The board's buffer-array record, which the library fills and the adapter passes by address;
// the adapter reads only the byte size of one buffer at +4.
inline constexpr size_t kBfBufArrayBytes = 340;
inline constexpr size_t kBfBufArrayBufferBytes = 4;

// The frame-wait record the library fills: the frame's data, its number and its status word
// (2 "filled", 0 written back for "free"). The original's 32-bit addresses take 8 bytes here, so
// the status address at +44 makes the record 52 bytes, not 48.
inline constexpr size_t kBfFrameRecordBytes = 52;
inline constexpr size_t kBfFrameData = 0, kBfFrameNumber = 40, kBfFrameStatus = 44;
inline constexpr uint32_t kBfFrameFilled = 2;

extern "C" {
using BiBrdOpenFn = int32_t (*)(int32_t type, int32_t number, int32_t* board);
using BiBrdInquireFn = int32_t (*)(int32_t board, int32_t parameter, int32_t* value);
using BiBrdCloseFn = int32_t (*)(int32_t board);
using BiBufferAllocCamFn = int32_t (*)(int32_t board, uint8_t* bufArray, int32_t buffers);
using BiCircAqSetupFn = int32_t (*)(int32_t board, uint8_t* bufArray, int32_t mode,
                                    int32_t options);
using BiCirControlFn = int32_t (*)(int32_t board, uint8_t* bufArray, int32_t command, int32_t mode);
// Waits up to `timeoutMs` (-1: no limit) for the next frame and describes it in `record`.
using BiCirWaitDoneFrameFn = int32_t (*)(int32_t board, uint8_t* bufArray, int32_t timeoutMs,
                                         uint8_t* record);
using BiCircCleanUpFn = int32_t (*)(int32_t board, uint8_t* bufArray);
// Opens the camera of a camera file on the board; its handle goes to *camera.
using CiCamOpenFn = int32_t (*)(int32_t board, const char* file, int32_t* camera);
using CiBrdCamSetCurFn = int32_t (*)(int32_t board, int32_t camera, int32_t current);
using CiCamCloseFn = int32_t (*)(int32_t board, int32_t camera);
}

#define ULX_BID_ENTRIES(X)                      \
    X(BiBrdOpen, BiBrdOpenFn)                   \
    X(BiBrdInquire, BiBrdInquireFn)             \
    X(BiBrdClose, BiBrdCloseFn)                 \
    X(BiBufferAllocCam, BiBufferAllocCamFn)     \
    X(BiCircAqSetup, BiCircAqSetupFn)           \
    X(BiCirControl, BiCirControlFn)             \
    X(BiCirWaitDoneFrame, BiCirWaitDoneFrameFn) \
    X(BiCircCleanUp, BiCircCleanUpFn)
#define ULX_BID_NAMES(X)                            \
    X(BiBrdOpen, "_BiBrdOpen@12")                   \
    X(BiBrdInquire, "_BiBrdInquire@12")             \
    X(BiBrdClose, "_BiBrdClose@4")                  \
    X(BiBufferAllocCam, "_BiBufferAllocCam@12")     \
    X(BiCircAqSetup, "_BiCircAqSetup@16")           \
    X(BiCirControl, "_BiCirControl@16")             \
    X(BiCirWaitDoneFrame, "_BiCirWaitDoneFrame@16") \
    X(BiCircCleanUp, "_BiCircCleanUp@8")
#define ULX_CID_ENTRIES(X)              \
    X(CiCamOpen, CiCamOpenFn)           \
    X(CiBrdCamSetCur, CiBrdCamSetCurFn) \
    X(CiCamClose, CiCamCloseFn)
#define ULX_CID_NAMES(X)                    \
    X(CiCamOpen, "_CiCamOpen@12")           \
    X(CiBrdCamSetCur, "_CiBrdCamSetCur@12") \
    X(CiCamClose, "_CiCamClose@8")

struct BidEntries {
    ULX_BID_ENTRIES(ULX_ENTRY_MEMBER)
};
ULX_DECLARE_ENTRY_NAMES(BidEntries, ULX_BID_NAMES)
struct CidEntries {
    ULX_CID_ENTRIES(ULX_ENTRY_MEMBER)
};
ULX_DECLARE_ENTRY_NAMES(CidEntries, ULX_CID_NAMES)

inline constexpr int kBidEntryCount = 8;
inline constexpr int kCidEntryCount = 3;

struct BitflwPolicy : CalledEntriesPolicy {
    using SecondEntries = CidEntries;
    static constexpr const char* secondFile = "cid.dll";
};

using BitflwUnit = LoaderUnit<BidEntries, &BidEntries::BiBrdOpen, BitflwPolicy>;
// The unit of bid.dll and cid.dll; it lives until the process ends.
BitflwUnit& BitflwLoader();
inline BidEntries& Bid() {
    return BitflwLoader().entries;
}
inline CidEntries& Cid() {
    return BitflwLoader().second;
}
bool LoadBitflw();

}  // namespace ulxgrab
