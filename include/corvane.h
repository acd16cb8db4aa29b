/* Corvane camera link: C exports of libCorvane.so.
 *
 * Camera handles are slot numbers 0..4 returned by crvn_open_connect. Unless an export says
 * otherwise it returns LINK_OK (0) or a negative LINK_ERR_* code. Every buffer passed in belongs
 * to the caller; the size each export writes is given with it. No export throws. */
#ifndef CORVANE_H
#define CORVANE_H

#include <stdint.h>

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

/* ---- connection, commands, messages ---- */
/* (declarations follow as the camera link grows) */

/* ---- temperature conversion ---- */

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_H */
