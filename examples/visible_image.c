/* The visible-light picture and a premium microscan image of a camera: writes visible.ppm
 * (640 x 480 colour, demosaiced and colour-corrected by the camera link) and premium.pgm (the
 * 640 x 480 image interleaved from four half-pixel shifted thermal frames; its 16-bit raw values
 * stretched over 8 bits for viewing) into the current directory.
 *
 * Without hardware, run it with CORVANE_SIM=4711 to put a simulated camera on the bus. */
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "camera_choice.h"
#include "corvane.h"
#include "example_util.h"

#define VIS_HEAD 272
#define VIS_WIDTH 640
#define VIS_HEIGHT 480
#define ULX_HEADER 1728
#define PREMIUM_WIDTH 640
#define PREMIUM_HEIGHT 480

static void Usage(FILE* out) {
    fputs(
        "usage: visible_image [options]\n"
        "Reads the visible-light picture of a Corvane camera through the camera link and takes\n"
        "a premium image (four thermal frames at half-pixel shifts, interleaved to 640 x 480).\n"
        "\n"
        "  -s, --serial N        the camera with serial N (decimal, or hexadecimal with 0x);\n"
        "                        default: the first camera found\n"
        "  -v, --visible FILE    the colour picture, a binary PPM (default visible.ppm)\n"
        "  -p, --premium FILE    the premium image, a binary PGM (default premium.pgm)\n"
        "  -h, --help            this text\n"
        "\n"
        "Without hardware: CORVANE_SIM=4711 visible_image\n"
        "CORVANE_TRACE=1 makes the camera link say why a call failed.\n",
        out);
}

/* The portable-anymap head `head` and `bytes` of image into one file, written atomically. */
static int WritePicture(const char* path, const char* head, const unsigned char* image,
                        size_t bytes) {
    const size_t headBytes = strlen(head);
    unsigned char* file = malloc(headBytes + bytes);
    if (file == NULL) {
        fprintf(stderr, "cannot write %s: out of memory\n", path);
        return 0;
    }
    memcpy(file, head, headBytes);
    memcpy(file + headBytes, image, bytes);
    const int written = WriteFileAtomically(path, file, headBytes + bytes);
    free(file);
    return written;
}

static int WriteVisible(int32_t handle, const char* path) {
    const size_t bytes = (size_t)VIS_WIDTH * VIS_HEIGHT * 3;
    unsigned char* record = malloc(VIS_HEAD + bytes);
    if (record == NULL) {
        fprintf(stderr, "no memory for the visible image\n");
        return 0;
    }
    /* Type 2: the full colour image, read from the camera as one data block. */
    const int32_t result = crvn_visibleimage(handle, 2, 0, record);
    int written = 0;
    if (result != LINK_OK) {
        fprintf(stderr, "crvn_visibleimage failed: %d\n", result);
    } else {
        written = WritePicture(path, "P6\n640 480\n255\n", record + VIS_HEAD, bytes);
        if (written) printf("%s: %d x %d colour\n", path, VIS_WIDTH, VIS_HEIGHT);
    }
    free(record);
    return written;
}

static int WritePremium(int32_t handle, const char* path) {
    const size_t pixels = (size_t)PREMIUM_WIDTH * PREMIUM_HEIGHT;
    unsigned char* record = malloc(ULX_HEADER + 2 * pixels);
    unsigned char* grey = malloc(pixels);
    int written = 0;
    int32_t done = 0;
    if (record == NULL || grey == NULL) {
        fprintf(stderr, "no memory for the premium image\n");
    } else {
        /* Mode 1: each 2 x 2 cell holds the frames of microscan positions 0, 1, 2, 3 clockwise
         * from the top left. The call prepares the camera and restores it afterwards. */
        const int32_t result = crvn_image_premium_full(handle, record, 1, 1, &done);
        if (result != LINK_OK) {
            fprintf(stderr, "crvn_image_premium_full failed: %d\n", result);
        } else {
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
            written = WritePicture(path, "P5\n640 480\n255\n", grey, pixels);
            if (written) printf("%s: 640 x 480, raw values %u .. %u\n", path, lo, hi);
        }
    }
    free(grey);
    free(record);
    return written;
}

int main(int argc, char** argv) {
    static const struct option options[] = {{"serial", required_argument, NULL, 's'},
                                            {"visible", required_argument, NULL, 'v'},
                                            {"premium", required_argument, NULL, 'p'},
                                            {"help", no_argument, NULL, 'h'},
                                            {NULL, 0, NULL, 0}};
    long wanted = -1;
    const char* visiblePath = "visible.ppm";
    const char* premiumPath = "premium.pgm";
    for (int c; (c = getopt_long(argc, argv, "s:v:p:h", options, NULL)) != -1;) {
        switch (c) {
            case 's':
                if (!ParseNumber(optarg, 0, 65535, &wanted)) {
                    fprintf(stderr, "--serial %s: a serial is 0..65535 (4711 or 0x1267)\n", optarg);
                    return 2;
                }
                break;
            case 'v':
                visiblePath = optarg;
                break;
            case 'p':
                premiumPath = optarg;
                break;
            default:
                return UsageExit(c, Usage);
        }
    }
    if (ArgumentLeftOver(argc, argv, Usage)) return 2;

    int32_t count = 0;
    int32_t serial = 0;
    if (!ChooseCamera(wanted, &serial, &count)) return 1;
    const int32_t handle = crvn_open_connect(serial);
    if (handle < 0) {
        fprintf(stderr, "crvn_open_connect(%d) failed: %d\n", serial, handle);
        fprintf(stderr, "run with CORVANE_TRACE=1 to see the camera link's reasons\n");
        return 1;
    }
    /* The premium image is taken even when the visible one failed: each says why it failed. */
    int written = WriteVisible(handle, visiblePath);
    written &= WritePremium(handle, premiumPath);
    crvn_close_connect(handle);
    return written ? 0 : 1;
}
