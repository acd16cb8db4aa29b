/* What the camera-link examples share: picking the camera to connect among those on the bus. */
#ifndef CAMERA_CHOICE_H
#define CAMERA_CHOICE_H

#include <stdint.h>

/* The serial of the camera with serial `wanted` (-1: the first one found) into *serial, and the
 * number of cameras found into *count. When there is none, or none with that serial, prints why
 * to stderr (with the CORVANE_SIM hints) and returns 0; 1 otherwise. */
int ChooseCamera(long wanted, int32_t* serial, int32_t* count);

#endif
