/* The visible-light picture and a premium microscan image of the first camera: writes
 * visible.ppm (640 x 480 colour, demosaiced and colour-corrected by the camera link) and
 * premium.pgm (the 640 x 480 image interleaved from four half-pixel shifted thermal frames; its
 * 16-bit raw values stretched over 8 bits for viewing) into the current directory.
 *
 * Without hardware, run it with CORVANE_SIM=<serial> to put a simulated camera on the bus. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corvane.h"

#define VIS_HEAD 272
#define VIS_WIDTH 640
#define VIS_HEIGHT 480
#define ULX_HEADER 1728

static int WriteVisible(int32_t handle) {
    const size_t bytes = VIS_HEAD + (size_t)VIS_WIDTH * VIS_HEIGHT * 3;
    unsigned char* record = malloc(bytes);
    if (record == NULL) return 1;
    /* Type 2: the full colour image, read from the camera as one data block. */
    const int32_t result = crvn_visibleimage(handle, 2, 0, record);
    int failed = result != LINK_OK;
    if (failed) {
        fprintf(stderr, "crvn_visibleimage failed: %d\n", result);
    } else {
        FILE* file = fopen("visible.ppm", "wb");
        failed = file == NULL;
        if (file != NULL) {
            fprintf(file, "P6\n%d %d\n255\n", VIS_WIDTH, VIS_HEIGHT);
            failed = fwrite(record + VIS_HEAD, 1, bytes - VIS_HEAD, file) != bytes - VIS_HEAD;
            failed |= fclose(file) != 0;
        }
        if (!failed) printf("visible.ppm: %d x %d colour\n", VIS_WIDTH, VIS_HEIGHT);
    }
    free(record);
    return failed;
}

static int WritePremium(int32_t handle) {
    const size_t pixels = (size_t)640 * 480;
    unsigned char* record = malloc(ULX_HEADER + 2 * pixels);
    unsigned char* grey = malloc(pixels);
    int failed = record == NULL || grey == NULL;
    int32_t done = 0;
    /* Mode 1: each 2 x 2 cell holds the frames of microscan positions 0, 1, 2, 3 clockwise from
     * the top left. The call prepares the camera and restores it afterwards. */
    const int32_t result =
        failed ? LINK_ERR_FAILED : crvn_image_premium_full(handle, record, 1, 1, &done);
    if (!failed && result != LINK_OK) {
        fprintf(stderr, "crvn_image_premium_full failed: %d\n", result);
        failed = 1;
    }
    if (!failed) {
        const unsigned char* p = record + ULX_HEADER;
        unsigned lo = 65535, hi = 0;
        for (size_t i = 0; i < pixels; ++i) {
            const unsigned v = p[2 * i] | (p[2 * i + 1] << 8);
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        const unsigned span = hi > lo ? hi - lo : 1;
        for (size_t i = 0; i < pixels; ++i) {
            const unsigned v = p[2 * i] | (p[2 * i + 1] << 8);
            grey[i] = (unsigned char)((v - lo) * 255u / span);
        }
        FILE* file = fopen("premium.pgm", "wb");
        failed = file == NULL;
        if (file != NULL) {
            fprintf(file, "P5\n640 480\n255\n");
            failed = fwrite(grey, 1, pixels, file) != pixels;
            failed |= fclose(file) != 0;
        }
        if (!failed) printf("premium.pgm: 640 x 480, raw values %u .. %u\n", lo, hi);
    }
    free(grey);
    free(record);
    return failed;
}

int main(void) {
    int32_t count = 0;
    int32_t serials[5] = {0};
    crvn_find_cameras_fast(&count, serials);
    if (count <= 0) {
        fprintf(stderr, "no camera found (set CORVANE_SIM=4711 for a simulated one)\n");
        return 1;
    }
    const int32_t handle = crvn_open_connect(serials[0]);
    if (handle < 0) {
        fprintf(stderr, "crvn_open_connect failed: %d\n", handle);
        return 1;
    }
    int failed = WriteVisible(handle);
    failed |= WritePremium(handle);
    crvn_close_connect(handle);
    return failed ? 1 : 0;
}
