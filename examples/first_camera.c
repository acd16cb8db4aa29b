/* First steps with the camera link: find the cameras on the bus, connect the first one, ask for
 * its version, read its first message, grab a few thermal frames and convert them to
 * temperatures with the calibration header that comes with each frame.
 *
 * Without hardware, run it with CORVANE_SIM=<serial> to put a simulated camera on the bus. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "corvane.h"

#define HEADER_BYTES 1728
#define WIDTH 320
#define HEIGHT 240

static unsigned short Pixel(const unsigned char* record, int x, int y) {
    const unsigned char* p = record + HEADER_BYTES + 2 * (y * WIDTH + x);
    return (unsigned short)(p[0] | (p[1] << 8));
}

int main(void) {
    int32_t count = 0;
    int32_t serials[16] = {0};
    crvn_find_cameras_fast(&count, serials);
    if (count <= 0) {
        fprintf(stderr, "no camera found (set CORVANE_SIM=4711 for a simulated one)\n");
        return 1;
    }
    printf("cameras found: %d, first serial %d\n", count, serials[0]);

    const int32_t handle = crvn_open_connect(serials[0]);
    if (handle < 0) {
        fprintf(stderr, "crvn_open_connect failed: %d\n", handle);
        return 1;
    }
    char answer[2048];
    int32_t result = crvn_operate_command(handle, "?ver", answer, 2000);
    printf("?ver -> %s (result %d)\n", result == LINK_OK ? answer : "-", result);

    char message[2048];
    int got = 0;
    for (int i = 0; i < 200 && !got; ++i) {
        got = crvn_recv_message(handle, message) == LINK_OK;
        if (!got) usleep(10000);
    }
    printf("first camera message: %s\n", got ? message : "(none within 2 s)");

    static unsigned char record[HEADER_BYTES + WIDTH * HEIGHT * 2];
    if (crvn_image_grab(handle, 4) != LINK_OK) {
        fprintf(stderr, "crvn_image_grab failed\n");
        crvn_close_connect(handle);
        return 1;
    }
    int frames = 0;
    for (int tries = 0; tries < 500 && frames < 5; ++tries) {
        int32_t loopPos = 0;
        int32_t newHeader = 0;
        if (crvn_image_grab_latest(handle, record, 0, &loopPos, &newHeader) != LINK_OK) {
            usleep(5000);
            continue;
        }
        ++frames;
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
    crvn_image_grab_stop(handle);
    crvn_close_connect(handle);
    return frames > 0 ? 0 : 1;
}
