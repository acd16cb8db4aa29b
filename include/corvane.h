/* Corvane camera link: C exports of libCorvane.so.
 *
 * Camera handles are slot numbers 0..4 returned by crvn_open_connect. Unless an export says
 * otherwise it returns LINK_OK (0) or a negative LINK_ERR_* code. Every buffer passed in belongs
 * to the caller; the size each export writes is given with it. No export throws. */
#ifndef CORVANE_H
#define CORVANE_H

#include <stdint.h>

#include "ulx_sdk_version.h"

/* The version of the camera link these declarations belong to. */
#define CORVANE_VERSION_MAJOR ULX_SDK_VERSION_MAJOR
#define CORVANE_VERSION_MINOR ULX_SDK_VERSION_MINOR
#define CORVANE_VERSION_PATCH ULX_SDK_VERSION_PATCH
#define CORVANE_VERSION ULX_SDK_VERSION

/* The original calling convention has no meaning on x86-64 Linux. */
#define CRVN_CALL

#if defined(CORVANE_BUILDING)
#define CRVN_API __attribute__((visibility("default")))
#else
#define CRVN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LINK_OK = 0,
    LINK_ERR_ALREADY_OPEN = -6,
    LINK_ERR_UNKNOWN = -7,
    LINK_ERR_NOT_CONNECTED = -122,
    LINK_ERR_TIMEOUT = -123,
    LINK_ERR_FAILED = -124,
    LINK_ERR_BAD_TEMPALG = -125,
    LINK_ERR_NO_LUT = -126,
    LINK_ERR_SEND = -141,
    LINK_ERR_NO_IMAGE = -201,
    LINK_ERR_NO_ANSWER = -202,
    LINK_ERR_NO_HEADER = -205
};

/* ---- connection ---- */

/* Enumerates the cameras of the camera line, retrying every 100 ms for up to 40 s while the bus
 * reports none, with the wait cursor shown. count receives the number found (0 on failure),
 * serials (room for 5) their serial numbers. Always LINK_OK. */
CRVN_API int32_t CRVN_CALL crvn_find_cameras(int32_t* count, int32_t* serials);
/* The same with at most 1 s of retries every 10 ms and no cursor change. */
CRVN_API int32_t CRVN_CALL crvn_find_cameras_fast(int32_t* count, int32_t* serials);
/* One enumeration that leaves the camera slots alone. Returns the enumeration status, not a
 * LINK_* code: 0 found, 2 none, 3 no device list, 4 none. */
CRVN_API int32_t CRVN_CALL crvn_get_camguids(uint16_t* count, int32_t* serials);
/* Connects the camera with this serial (one found by the last enumeration). Returns the camera
 * handle 0..4, -6 already connected, -7 not found, -124 five cameras open or connect failed. */
CRVN_API int32_t CRVN_CALL crvn_open_connect(int32_t serial);
/* Stops a running stream and disconnects. LINK_OK, -7, -122. */
CRVN_API int32_t CRVN_CALL crvn_close_connect(int32_t handle);
/* 0 when the handle is connected, else -122. */
CRVN_API int32_t CRVN_CALL crvn_test_connect(int32_t handle);
/* on 0 or 1 switches the automatic reconnection of lost cameras; other values give -124. The
 * first argument is not read. */
CRVN_API int32_t CRVN_CALL crvn_set_autoreconnect(int32_t reserved, int32_t on);

/* ---- device changes ---- */

/* Registers the camera link for device-change notifications of the camera interface. Returns
 * the registration result (0), 15 when it failed, 1 when registered already. */
CRVN_API int32_t CRVN_CALL crvn_get_devchange(int32_t reserved1, int32_t reserved2);
/* From now on camera arrivals and removals are sent to `window` as arrivalMsg / removalMsg (both
 * parameters 0) instead of being handled by the automatic reconnection. Returns 0, or 15 when
 * the registration failed. */
CRVN_API int32_t CRVN_CALL crvn_get_device_plugged(uint32_t window, uint32_t arrivalMsg,
                                                   uint32_t removalMsg);

/* ---- data blocks and raw bus access ---- */

/* One asynchronous bus request: the 48-bit camera address as its low 32 bits and its high 16
 * bits, the byte count that travels and the request flags (16 for register accesses). */
typedef struct AsyncRequest {
    uint32_t OffsetLow;
    uint32_t OffsetHigh;
    uint32_t Length;
    uint32_t Flags;
} AsyncRequest;

/* Writes `quadlets` quadlets of `block` (host byte order) to the camera in one data-block
 * transfer and waits up to timeoutMs for the camera's ready message. type (low 8 bits) selects
 * what is written: 'R' (82) a register block whose first quadlet is the camera address and whose
 * data follow it (quadlets counts the data only), 0xFE the gain table, 0xFD the offset table,
 * any other type a data set without address. argument (low 8 bits) is the byte the camera must
 * return in its ready message. The block is borrowed for the call and comes back unchanged.
 * Returns 0 done, 1 failed (set-up, or a ready message that does not match), 10 no ready
 * message in time, or -7 / -122 for the handle; one transfer per camera at a time. */
CRVN_API int32_t CRVN_CALL crvn_write_data(int32_t handle, uint32_t* block, int32_t quadlets,
                                           int32_t type, int32_t argument, int32_t timeoutMs);
/* The same from the camera into block (after the address quadlet for 'R'), in host byte order.
 * The block is written only when the result is 0. */
CRVN_API int32_t CRVN_CALL crvn_read_data(int32_t handle, uint32_t* block, int32_t quadlets,
                                          int32_t type, int32_t argument, int32_t timeoutMs);
/* One asynchronous block write of request->Length bytes of data (at most `length`, the size of
 * data) to the camera node on its command handle; the bytes travel as they lie in data.
 * *transferred (may be null) receives the byte count on success, else 0. timeoutMs -1 waits
 * without limit. Returns the driver status: 0 success, 0xE0008003 time-out, 0xE0000300 for a
 * null request or a request longer than the buffer, and 0xE0000001 when the handle is in no
 * slot or not connected. 0xE0000001 is also what the driver reports for other failed requests:
 * test the handle first (crvn_test_connect) to tell them apart. */
CRVN_API uint32_t CRVN_CALL crvn_async_write(int32_t handle, AsyncRequest* request, void* data,
                                             uint32_t length, uint32_t* transferred,
                                             int32_t timeoutMs);
/* The same for a block read into data. */
CRVN_API uint32_t CRVN_CALL crvn_async_read(int32_t handle, AsyncRequest* request, void* data,
                                            uint32_t length, uint32_t* transferred,
                                            int32_t timeoutMs);
/* Asks for a bus reset with these flags through a handle of its own on the first camera
 * interface. Returns the driver status, 0xE0000001 when no device list could be made. */
CRVN_API uint32_t CRVN_CALL crvn_force_busreset(uint32_t flags);
/* Asks the camera to prepare a data block of `kind` (0..2; kind 2 names the block in `name`),
 * reads it and hands it over: *data receives the address of a block of whole quadlets (the bytes
 * after *length are zero), *length its length in bytes. The block belongs to the camera link
 * until crvn_getseveraldata_free gives it back; at most 10 are held at a time. timeoutMs bounds
 * the command. Returns 0, -7 / -122 for the handle, -124 for a bad kind, an empty name, null
 * pointers, 10 blocks held or a command or answer that failed, else the result of the transfer
 * (1 failed, 10 no ready message). *length is 0 unless the result is 0. */
CRVN_API int32_t CRVN_CALL crvn_getseveraldata_async(int32_t handle, void** data, int32_t kind,
                                                     int32_t timeoutMs, const char* name,
                                                     int32_t* length);
/* Gives back a block of crvn_getseveraldata_async (reserved is not used). 0, or -124 for a null
 * address or one that is not held. */
CRVN_API int32_t CRVN_CALL crvn_getseveraldata_free(int32_t reserved, void* data);

/* ---- commands and messages ---- */

/* Sends one command text (at most 128 characters) without waiting. LINK_OK, -124 when the text
 * is too long or the write failed. */
CRVN_API int32_t CRVN_CALL crvn_send_command(int32_t handle, const char* command);
/* The oldest waiting answer into answer (2048 bytes). LINK_OK or -202 when none waits. */
CRVN_API int32_t CRVN_CALL crvn_recv_answer(int32_t handle, char* answer);
/* Discards stale answers, sends the command and waits up to timeoutMs for its answer (written
 * to answer, 2048 bytes). LINK_OK, -123 time-out, -141 the command could not be sent (or is
 * longer than 128 characters). */
CRVN_API int32_t CRVN_CALL crvn_operate_command(int32_t handle, const char* command, char* answer,
                                                int32_t timeoutMs);
/* The oldest waiting camera message into message (2048 bytes). LINK_OK or -124 when none. */
CRVN_API int32_t CRVN_CALL crvn_recv_message(int32_t handle, char* message);

/* ---- thermal stream ---- */

/* An image record is the 1728-byte UlxHeader followed by Width x Height 16-bit pixels: 155,328
 * bytes for the 320 x 240 thermal stream (131,072 pixel bytes for the 256 x 256 Lumetra line).
 * 8-bit images are Width x Height bytes (76,800). */

/* Starts the thermal stream into a ring of max(imgAnz, 32) frames (imgAnz 1..720), or, while it
 * runs, only changes imgAnz (1..32). -124 while the display stream runs, for a bad imgAnz, or when
 * the camera gives no header. */
CRVN_API int32_t CRVN_CALL crvn_image_grab(int32_t handle, int32_t imgAnz);
/* Stops the thermal stream. -124 when it does not run. */
CRVN_API int32_t CRVN_CALL crvn_image_grab_stop(int32_t handle);
/* The latest complete frame, each frame once, as an image record into dst. *loopPos counts
 * 0..imgAnz-1 over successful calls; *newHeader is 1 when the header differs from the last one.
 * -201 no new frame, -124 stream not running or header missing / frame damaged (the camera is
 * asked to send its headers again), -205 camera without headers. Null loopPos / newHeader are
 * skipped. */
CRVN_API int32_t CRVN_CALL crvn_image_grab_latest(int32_t handle, void* dst, int32_t reserved,
                                                  int32_t* loopPos, int32_t* newHeader);
/* The latest frame as an 8-bit image through the header's Level and Range. */
CRVN_API int32_t CRVN_CALL crvn_image_grab_latest8(int32_t handle, uint8_t* dst, int32_t reserved,
                                                   int32_t* loopPos);
/* The image record of the ring frame at pos (0..LoopFrames-1), read without waiting. -122 when
 * no ring exists. */
CRVN_API int32_t CRVN_CALL crvn_get_imglooppos(int32_t handle, void* dst, int32_t pos);
/* One image record within timeoutMs, starting and stopping the stream when it is idle. */
CRVN_API int32_t CRVN_CALL crvn_image_snap(int32_t handle, void* dst, uint32_t timeoutMs,
                                           int32_t* newHeader);
CRVN_API int32_t CRVN_CALL crvn_image_snap8(int32_t handle, uint8_t* dst, uint32_t timeoutMs);
/* on 1: the latest-frame exports deliver a made-up header instead of the camera's. */
CRVN_API int32_t CRVN_CALL crvn_set_synthheader(int32_t handle, int32_t on);

/* ---- display stream (8-bit, 320 x 240 bytes per frame) ---- */

/* Starts the camera's display stream. -124 while the thermal stream runs or when the camera
 * offers none. */
CRVN_API int32_t CRVN_CALL crvn_image_dcam(int32_t handle, int32_t imgAnz);
/* The latest display frame, 76,800 bytes, into dst. -201 no new frame. */
CRVN_API int32_t CRVN_CALL crvn_image_dcam_latest(int32_t handle, uint8_t* dst, int32_t* loopPos);
CRVN_API int32_t CRVN_CALL crvn_image_dcam_stop(int32_t handle);

/* ---- premium microscan images ---- */

/* A premium image record is a 1728-byte UlxHeader (Width 640, Height 480, LastColumn 639,
 * LastRow 479; otherwise the header of the first of its frames) followed by 640 x 480 16-bit
 * pixels: 616,128 bytes. It is interleaved from four thermal frames taken at the camera's four
 * microscan positions. */

/* Saves the camera settings a recording changes ("?refresh", "?smooth", "?freeze", "?dnl") after
 * ":microscan 0". With synthetic headers on, no command is sent. 0, -7, -122, or -124 when
 * already prepared or a query failed (then not prepared). */
CRVN_API int32_t CRVN_CALL crvn_premiumprepare(int32_t handle);
/* Takes one image after crvn_premiumprepare (starting and stopping the thermal stream for the
 * call when it does not run). mode 0: one 320 x 240 image record (155,328 bytes) that the camera
 * prepared with its calibration matrix; *done (when 0 on entry) gets the frame's new-header flag.
 * modes 1..4: a premium record; mode 1 puts the frame of microscan position 0 top-left, 1
 * top-right, 2 bottom-right, 3 bottom-left in every 2 x 2 cell, each further mode turns this one
 * corner on; *done = 1. saveParam >= 1 is passed to ":preparesave". done may be null. -124 when
 * not prepared, for a null dst, a bad mode or saveParam, a failed camera command, no frame in
 * time (1 s for mode 0, 500 ms per frame otherwise) or frames that are not 320 x 240; a failure
 * after the camera left microscan position 0 puts it back there first. */
CRVN_API int32_t CRVN_CALL crvn_image_premium(int32_t handle, void* dst, int32_t mode,
                                              int32_t saveParam, int32_t* done);
/* Restores what crvn_premiumprepare saved, in the order refresh, smoothing, freeze, dnl.
 * 0, -7, -122, or -124 when not prepared or a command failed (then still prepared). */
CRVN_API int32_t CRVN_CALL crvn_premiumend(int32_t handle);
/* Prepare, image and end in one call (end runs whatever the image gave). The result of the
 * first failure, else 0. */
CRVN_API int32_t CRVN_CALL crvn_image_premium_full(int32_t handle, void* dst, int32_t mode,
                                                   int32_t saveParam, int32_t* done);

/* ---- visible-light image ---- */

/* The camera's visible sensor gives a 640 x 480 Bayer mosaic of bytes: in every 2 x 2 cell that
 * starts on an even row and column, green top-left, red top-right, blue bottom-left, green
 * bottom-right. Image records begin with a 272-byte head: the bytes 0x73 0x69 0x76 0xFF, the
 * image kind (int32: 0 mosaic, 3 colour red-green-blue), width and height (int32 each) and 256
 * zero bytes. By type, the image after the head is:
 *   0  the mosaic, 307,200 bytes (record 307,472 bytes)
 *   1  colour 320 x 240, one pixel per 2 x 2 cell, 230,400 bytes (record 230,672 bytes)
 *   2  colour 640 x 480, demosaiced, 921,600 bytes (record 921,872 bytes)
 *   3  (crvn_getvisbild_isochron only) as 2, with the visible-mode demosaicing. */

/* The library's colour correction, traded as one 124-byte block of little-endian values at the
 * offsets below (no padding; Gamma is unaligned): FarbKorr00..22 (9 doubles, row after row; row 0
 * makes red, row 1 green, row 2 blue), FarbOffset0..2 (3 doubles, added to red, green and blue
 * before the matrix), FarbKontrast (double), FarbKorr (int32, correction on), WeissAbgl (int32,
 * automatic white balance), BelZeitAbgl (int32, automatic exposure), Gamma (double, of the
 * isochronous image). */
typedef struct VisColorSettings {
    uint8_t Bytes[124];
} VisColorSettings;
enum {
    VIS_FARBKORR_MATRIX = 0,
    VIS_FARBOFFSET = 72,
    VIS_FARBKONTRAST = 96,
    VIS_FARBKORR = 104,
    VIS_WEISSABGL = 108,
    VIS_BELZEITABGL = 112,
    VIS_GAMMA = 116
};

/* The visible image from the running thermal stream (the camera sends it there in two fields),
 * taken within timeoutMs, as the record of `type` (0..3; a negative type writes only a head with
 * kind, width and height 0) into dst. With exposure or white balance on, every third call
 * (counting from the first) adjusts the sensor's level, every sixth from the third its gains.
 * 0, -7, -122, -123 the fields did not arrive in time, -124 no stream, null dst or failed
 * demosaicing. */
CRVN_API int32_t CRVN_CALL crvn_getvisbild_isochron(int32_t handle, uint8_t* dst, int32_t type,
                                                    uint32_t timeoutMs);
/* The visible image as a data transfer (the camera is switched to its visible channel and
 * frozen for the call, then put back), as the record of `type` (0..2; other types write only a
 * head of zeros). Type 1 is not colour-corrected here. flag must be 0. 0, -7, -122, the result
 * of the first camera command that failed, -124 for a wrong answer, a null dst or a flag, or the
 * transfer's own status (1 failed, 10 no ready message). On failure dst is not written. */
CRVN_API int32_t CRVN_CALL crvn_visibleimage(int32_t handle, int32_t type, int32_t flag,
                                             uint8_t* dst);
/* Demosaics a mosaic (307,200 bytes) into three 640 x 480 planes (307,200 bytes each), colour
 * corrected when FarbKorr is on. 0, or -124 for a null pointer or a failed demosaicing (the
 * planes are then not written). */
CRVN_API int32_t CRVN_CALL crvn_visibleimage_bhkvminterpolation(const uint8_t* bayer, uint8_t* red,
                                                                uint8_t* green, uint8_t* blue);
/* Copies the colour settings into *dst. 0, -124 for a null dst. reserved is not read. */
CRVN_API int32_t CRVN_CALL crvn_getvisbild_farbkorr(int32_t reserved, VisColorSettings* dst);
/* Takes the colour settings as they stand (read back bit for bit). 0. FarbKontrast, Gamma,
 * BelZeitAbgl and FarbKorr are written back to Corvane.ini at unload. */
CRVN_API int32_t CRVN_CALL crvn_setvisbild_farbkorr(int32_t reserved, VisColorSettings settings);

/* ---- temperature conversion ---- */

/* Conversion handles turn raw values of one camera header into temperatures (kelvin) and 8-bit
 * display values. A handle is a non-zero 32-bit id from crvn_tempalg_init, valid until
 * crvn_tempalg_close_handle; at most 100 are open at a time. Results: LINK_OK,
 * LINK_ERR_BAD_TEMPALG (-125) for an id that is not open, LINK_ERR_NO_LUT (-126) before the
 * handle's first crvn_tempalg_compute_lut, LINK_ERR_FAILED (-124) for a null pointer or as
 * stated. The out-values named "preset" are written (when the pointer is not null) before the
 * handle is looked at, so they hold a defined value on every failure. Handles may be used from
 * any thread, but one handle is meant for one thread at a time. */

/* Image record of the video-image export: a 744-byte header (not read), then the addresses of
 * the 16-bit source pixels and of the 8-bit destination. */
typedef struct VideoImageRec {
    uint8_t Head[744];
    const uint16_t* Source;
    uint8_t* Destination;
} VideoImageRec;

/* Makes a handle from the 1728-byte header at `header` (copied; the buffer may go afterwards).
 * The image exports convert Width x Height pixels of this header. Returns the handle, or 0 for
 * a null header, no memory, or 100 handles already open. */
CRVN_API int32_t CRVN_CALL crvn_tempalg_init(const void* header);

/* Frees the handle with its lookup table (addresses handed out by compute_lut die with it). */
CRVN_API int32_t CRVN_CALL crvn_tempalg_close_handle(int32_t handle);

/* Temperature (K) of a raw value. Presets *flag = -1 and *tempK = 0.0; on success *flag = 0.
 * Raw values outside 0..65535 are clamped into that range. */
CRVN_API int32_t CRVN_CALL crvn_tempalg_gettemp_frompixel(int32_t handle, int32_t raw,
                                                          int32_t* flag, double* tempK);

/* Raw value (0..65535) of a temperature (K); presets *raw = 0. Temperatures below the header's
 * table give 0, above it 65535; an emissivity or transmission of 0 gives 65535. */
CRVN_API int32_t CRVN_CALL crvn_tempalg_getpixel_fromtemp(int32_t handle, double tempK,
                                                          int32_t* raw);

/* 8-bit value of a temperature (K) through the lookup table; presets *value = 0. -126 without
 * a table. */
CRVN_API int32_t CRVN_CALL crvn_tempalg_getpixel8_fromtemp(int32_t handle, double tempK,
                                                           uint8_t* value);

/* Temperature (K) that an 8-bit value stands for; presets *tempK = -273.15. 255 gives the
 * lowest raw value of the top run of 255s; any other value (and 255 when the top entry is
 * below 255) the highest raw value whose entry is at most the value. Raw value 0 is never the
 * answer: -124 when no raw value above it qualifies; -126 without a table. */
CRVN_API int32_t CRVN_CALL crvn_tempalg_gettemp_frompixel8(int32_t handle, uint8_t value,
                                                           double* tempK);

/* (Re)builds the handle's 65,536-entry lookup table: raw values below levelK - rangeK/2 map to
 * 0, above levelK + rangeK/2 to 255, between them to 1..255 (the lower end to 1; with range 0
 * the level itself to 1). *lut receives the table's address, owned by the handle and valid until
 * it is closed; `lut` may be null. On -125 *lut is left untouched. */
CRVN_API int32_t CRVN_CALL crvn_tempalg_compute_lut(int32_t handle, double levelK, double rangeK,
                                                    uint8_t** lut);

/* image->Destination[i] = table[image->Source[i]] for the Width x Height pixels of the handle's
 * header (never the record's own head). `reserved` is not read. -126 without a table. */
CRVN_API int32_t CRVN_CALL crvn_tempalg_image16bit_tovideoimage(int32_t handle,
                                                                VideoImageRec* image,
                                                                int32_t reserved);

/* The same with plain pointers: reads Width x Height pixels, writes Width x Height bytes. */
CRVN_API int32_t CRVN_CALL crvn_tempalg_img16bit_tovideoimage(int32_t handle,
                                                              const uint16_t* pixels,
                                                              uint8_t* destination);

/* ---- temperature conversion of 744-byte headers ---- */

/* Conversion handles for the 744-byte Hadrel header (its calibration-point list). Single
 * conversions are in degrees Celsius; compute_lut takes its level in kelvin. Handles are
 * non-zero 32-bit ids, at most 100 open at a time, unique across both conversion families: a
 * crvn_tempalg handle gives LINK_ERR_BAD_TEMPALG here and the other way round. Results, presets
 * and threads as for the crvn_tempalg exports. */

/* Makes a handle from the 744 bytes at `header` (copied). Returns 0 for a null header, no
 * memory, 100 handles already open, or a calibration the model cannot use: fewer than two
 * points, or a last point not above the first in raw value (more than 20 points: the first 20
 * are used). */
CRVN_API int32_t CRVN_CALL hdz_tempalg_init(const void* header);

/* Frees the handle with its lookup table. */
CRVN_API int32_t CRVN_CALL hdz_tempalg_close_handle(int32_t handle);

/* Temperature (°C) of a raw value. Presets *rangeFlag = -1 and *tempC = -273.15; on success
 * *rangeFlag is -1 below the second calibration point, 1 above the last, else 0. An emissivity
 * or transmission of 0 gives 1,000,000. */
CRVN_API int32_t CRVN_CALL hdz_tempalg_gettemp_frompixel(int32_t handle, int32_t raw,
                                                         int32_t* rangeFlag, double* tempC);

/* Raw value (0..65535, rounded) of a temperature (°C); presets *raw = 0. Values beyond the
 * calibration follow its last interval and are then held to 0..65535; an emissivity or
 * transmission of 0 gives 65535. */
CRVN_API int32_t CRVN_CALL hdz_tempalg_getpixel_fromtemp(int32_t handle, double tempC,
                                                         int32_t* raw);

/* 8-bit value of a temperature (°C) through the lookup table; presets *value = 0. -126 without
 * a table. */
CRVN_API int32_t CRVN_CALL hdz_tempalg_getpixel8_fromtemp(int32_t handle, double tempC,
                                                          uint8_t* value);

/* Temperature (°C) that an 8-bit value stands for, chosen as by crvn_tempalg_gettemp_frompixel8;
 * presets *tempC = -273.15. -124 when no raw value above 0 qualifies; -126 without a table. */
CRVN_API int32_t CRVN_CALL hdz_tempalg_gettemp_frompixel8(int32_t handle, uint8_t value,
                                                          double* tempC);

/* (Re)builds the handle's 65,536-entry lookup table over levelK - range/2 .. levelK + range/2
 * (kelvin): 0 below, 1..255 between, 255 above. The table stays inside the handle. `reserved`
 * is not read. */
CRVN_API int32_t CRVN_CALL hdz_tempalg_compute_lut(int32_t handle, double levelK, double range,
                                                   int32_t reserved);

/* Takes width and height from image->Head (bytes 4 and 6, not from the handle), fills that many
 * bytes of clearDestination with 0xFF, then maps as many pixels of image->Source through the
 * table into image->Destination. A head of 0 pixels touches nothing; otherwise the three
 * buffers must be non-null (-124) and hold width x height elements. -126 without a table. */
CRVN_API int32_t CRVN_CALL hdz_tempalg_image16bit_tovideoimage(int32_t handle, VideoImageRec* image,
                                                               uint8_t* clearDestination);

/* Maps the handle's header Width x Height pixels through the table into destination. */
CRVN_API int32_t CRVN_CALL hdz_tempalg_img16bit_tovideoimage(int32_t handle, const uint16_t* pixels,
                                                             uint8_t* destination);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_H */
