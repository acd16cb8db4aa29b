/* ulxgrab: C exports of libulxgrab.so, one handle-based API over cameras, frame-grabber boards,
 * the network camera and the replay of stored thermograms.
 *
 * A grabber handle is 1..10, from initgrabber; 0 is no grabber. Handles that name no open
 * grabber (also any value outside 1..10) are "empty": the calls below say what they return for
 * them. Every buffer belongs to the caller. A call with a null buffer asks for the size the
 * buffer must have: for Corvane (kind 5) and Hadrel (kind 12) grabbers the answer is the size in
 * bytes; for every other kind it is 1, and the buffer must then hold getimgwidth x getimgheight x
 * bytes per pixel (grabframe of a second-generation Corvane grabber, kind 17, with GrabBPP other
 * than 8 and 24: 1728 + W x H x 2 bytes). No call writes more than that size. No export throws.
 *
 * The application calls the exports from one thread. Waits inside the calls dispatch that
 * thread's messages and timers. A grabber is guarded all the same: closegrabber and
 * releasegrabber called on another thread (an application's close button) wait until a call in
 * progress on that handle has returned, and a releasegrabber from a handler that runs inside a
 * call's wait frees the grabber only once that call has returned. */
#ifndef ULXGRAB_H
#define ULXGRAB_H

#include <stdint.h>

#include "ulx_sdk_version.h"

/* The version of the grabber library these declarations belong to. */
#define ULXGRAB_VERSION_MAJOR ULX_SDK_VERSION_MAJOR
#define ULXGRAB_VERSION_MINOR ULX_SDK_VERSION_MINOR
#define ULXGRAB_VERSION_PATCH ULX_SDK_VERSION_PATCH
#define ULXGRAB_VERSION ULX_SDK_VERSION

/* The original calling convention has no meaning on x86-64 Linux. */
#define ULX_CALL

#if defined(ULXGRAB_BUILDING)
#define ULX_API __attribute__((visibility("default")))
#else
#define ULX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the grabber that section `section` of the grabber ini file `iniFile` describes (keys
 * Grabber, ConfSection, Device) and hands `param` to its device class (for Corvane grabbers
 * 0..99 adopts an open camera-link handle). Returns the handle 1..10, or 0 when no handle is
 * free, the file or section is missing, the device is unknown, the device fails to open, or
 * its image is too large for the sizes the grab calls answer (2^31 - 1 bytes at most; the
 * reason goes to the debug trace) ("Grabber: DLLInit failed" / "Grabber: InitGrabber failed"
 * are shown when [Settings] ShowErrMsg is set). */
ULX_API int32_t ULX_CALL initgrabber(int32_t param, const char* iniFile, const char* section);
/* Frees the grabber, once a call in progress on it has returned; always 0. */
ULX_API int32_t ULX_CALL releasegrabber(int32_t handle);
/* Continuous grab modes (1, 4): -1 when the acquisition started, else 0. Other modes: -1 at
 * once. Empty handle: 0. */
ULX_API int32_t ULX_CALL startgrabber(int32_t handle);
/* -1 when stopped, else 0; empty handle 0. */
ULX_API int32_t ULX_CALL stopgrabber(int32_t handle);
/* -1 when the device closed, else 0; empty handle 0. Waits for a call in progress on the handle.
 * The grabber stays until releasegrabber. */
ULX_API int32_t ULX_CALL closegrabber(int32_t handle);

/* The corrected image (16-bit pixels for kinds 5 and 12: W x H x 2 bytes). frameSelector -2 or
 * -3 asks for the latest frame, any other value for that frame number. 1 delivered, 0 failed,
 * 1 for an empty handle (nothing written). */
ULX_API int32_t ULX_CALL grabpicture(int32_t handle, void* buffer, int32_t frameSelector);
/* The frame with its calibration header in front (kind 5: 1728 bytes, kind 12: 744 bytes); the
 * size query answers W x H x 4 + the header size. Kind 17 delivers its 16-bit frames the same
 * way, 1728 + W x H x 2 bytes, though its size query answers 1. *flag is read, not written. */
ULX_API int32_t ULX_CALL grabframe(int32_t handle, void* buffer, int32_t frameSelector,
                                   uint16_t* flag);
/* Temperatures of the next frame (kelvin for Corvane grabbers) as W x H floats. 1 delivered,
 * 0 failed or a kind without calibration, 1 for an empty handle. */
ULX_API int32_t ULX_CALL grabvalues(int32_t handle, float* values, int32_t frameSelector);
/* The current calibration header: returns its size (1728 or 744), 0 on failure, for an empty
 * handle and for kinds without one. *flag receives 0xFFFF when the header is new, else 0. */
ULX_API int32_t ULX_CALL getcalib(int32_t handle, void* buffer, uint16_t* flag);
/* The temperatures of the raw values 0, 256, ..., 65280 and 65535 (257 floats). 1028 on success
 * and for a null lut, 0 on failure. */
ULX_API int32_t ULX_CALL getlut(int32_t handle, float* lut);
ULX_API int32_t ULX_CALL getimgwidth(int32_t handle);
ULX_API int32_t ULX_CALL getimgheight(int32_t handle);
/* The calling thread's active window. */
ULX_API int32_t ULX_CALL gethwnd(void);
/* Sends a command to the device and copies its answer (2048 bytes at most, with its zero byte)
 * into `answer`. 0 when the answer contains "ERR", else -1; empty handle -1 (answer untouched). */
ULX_API int32_t ULX_CALL sendcommand(int32_t handle, const char* command, char* answer,
                                     int32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif /* ULXGRAB_H */
