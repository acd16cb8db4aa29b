/* First steps with the camera link: find the cameras on the bus, connect one, ask for its
 * version, read its first message, grab a few thermal frames and convert them to temperatures
 * with the calibration header that comes with each frame.
 *
 * Without hardware, run it with CORVANE_SIM=4711 to put a simulated camera on the bus. */
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "camera_choice.h"
#include "corvane.h"
#include "example_util.h"

/* A record is the calibration header followed by the 16-bit pixels: 1728 + 320 * 240 * 2 = 155328
   bytes. The buffer size and the pixel offsets both rest on these three values, so they must match
   what the camera link delivers. */
#define HEADER_BYTES 1728
#define WIDTH 320
#define HEIGHT 240

/* Builds the value from two bytes, low byte first, so neither host byte order nor alignment
   matters. There is no range check: x must stay within 0..319 and y within 0..239. Pixel (160,
   120) starts at byte 1728 + 2 * (120 * 320 + 160) = 78848. */
static unsigned short Pixel(const unsigned char* record, int x, int y) {
    const unsigned char* p = record + HEADER_BYTES + 2 * (y * WIDTH + x);
    return (unsigned short)(p[0] | (p[1] << 8));
}

static void Usage(FILE* out) {
    fputs(
        "usage: first_camera [options]\n"
        "Finds the cameras on the bus through the camera link, connects one, asks for its\n"
        "version, reads its first message and prints the temperatures of a few frames.\n"
        "\n"
        "  -s, --serial N   the camera with serial N (decimal, or hexadecimal with 0x);\n"
        "                   default: the first camera found\n"
        "  -n, --frames N   frames to take (default 5)\n"
        "  -h, --help       this text\n"
        "\n"
        "Without hardware: CORVANE_SIM=4711 first_camera\n",
        out);
}

int main(int argc, char** argv) {
    static const struct option options[] = {{"serial", required_argument, NULL, 's'},
                                            {"frames", required_argument, NULL, 'n'},
                                            {"help", no_argument, NULL, 'h'},
                                            {NULL, 0, NULL, 0}};
    /* -1 lies outside the range --serial accepts, so it can only mean that no serial was given. */
    long wanted = -1, frameCount = 5;
    for (int c; (c = getopt_long(argc, argv, "s:n:h", options, NULL)) != -1;) {
        /* A value that parses moves on to the next option; one that does not falls through to the
           message for its letter and exit code 2. */
        if (c == 's' && ParseNumber(optarg, 0, 65535, &wanted)) continue;
        if (c == 'n' && ParseNumber(optarg, 1, 100000, &frameCount)) continue;
        if (c == 's')
            fprintf(stderr, "--serial %s: a serial is 0..65535 (4711 or 0x1267)\n", optarg);
        else if (c == 'n')
            fprintf(stderr, "--frames %s: a count of 1 or more\n", optarg);
        else
            return UsageExit(c, Usage);
        return 2;
    }
    if (ArgumentLeftOver(argc, argv, Usage)) return 2;

    int32_t count = 0;
    int32_t serial = 0;
    if (!ChooseCamera(wanted, &serial, &count)) return 1;
    printf("cameras found: %d; connecting serial %d\n", count, serial);

    const int32_t handle = crvn_open_connect(serial);
    /* Only negative values are errors; 0 passes as a handle. */
    if (handle < 0) {
        fprintf(stderr, "crvn_open_connect(%d) failed: %d\n", serial, handle);
        fprintf(stderr, "run with CORVANE_TRACE=1 to see the camera link's reasons\n");
        return 1;
    }
    char answer[2048];
    int32_t result = crvn_operate_command(handle, "?ver", answer, 2000);
    /* The buffer is printed only on success, since nothing fills it beforehand. */
    printf("?ver -> %s (result %d)\n", result == LINK_OK ? answer : "-", result);

    char message[2048];
    int got = 0;
    /* Polls up to 200 times with 10 ms pauses, hence the 2 s in the output. A missing message is
       reported but does not end the run. */
    for (int i = 0; i < 200 && !got; ++i) {
        got = crvn_recv_message(handle, message) == LINK_OK;
        if (!got) usleep(10000);
    }
    printf("first camera message: %s\n", got ? message : "(none within 2 s)");

    static unsigned char record[HEADER_BYTES + WIDTH * HEIGHT * 2];
    const int32_t started = crvn_image_grab(handle, 4);
    if (started != LINK_OK) {
        fprintf(stderr, "crvn_image_grab failed: %d\n", started);
        crvn_close_connect(handle);
        return 1;
    }
    int frames = 0;
    int tries = 0;
    /* The budget grows with the request: 5 frames allow 1000 tries, roughly 5 s of pauses if
       nothing arrives. Successful grabs use up tries too. */
    for (; tries < 500 + 100 * frameCount && frames < frameCount; ++tries) {
        int32_t loopPos = 0;
        int32_t newHeader = 0;
        if (crvn_image_grab_latest(handle, record, 0, &loopPos, &newHeader) != LINK_OK) {
            usleep(5000);
            continue;
        }
        ++frames;
        /* Each frame brings its own calibration header, so the conversion handle is made anew here
           and closed before the next frame. */
        const int32_t conv = crvn_tempalg_init(record);
        double lowest = 1e9, highest = -1e9, centre = 0.0;
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                int32_t flag = 0;
                double kelvin = 0.0;
                crvn_tempalg_gettemp_frompixel(conv, Pixel(record, x, y), &flag, &kelvin);
                if (kelvin < lowest) lowest = kelvin;
                if (kelvin > highest) highest = kelvin;
                if (x == WIDTH / 2 && y == HEIGHT / 2) centre = kelvin;
            }
        }
        crvn_tempalg_close_handle(conv);
        printf("frame %d (ring position %d): min %.2f °C, max %.2f °C, centre %.2f °C\n", frames,
               loopPos, lowest - 273.15, highest - 273.15, centre - 273.15);
    }
    /* Stopping and closing come before the shortfall check, so a run that timed out releases the
       camera as well. */
    crvn_image_grab_stop(handle);
    crvn_close_connect(handle);
    if (frames < frameCount) {
        fprintf(stderr, "%d of %ld frames arrived within %d tries\n", frames, frameCount, tries);
        return 1;
    }
    return 0;
}
