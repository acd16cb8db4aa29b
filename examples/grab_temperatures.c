/* A thermography application's first program: open a Corvane grabber through libulxgrab.so,
 * take a frame with its calibration header, turn it into temperatures, print the minimum,
 * maximum and centre temperature, and write a false-colour picture (temperatures.png).
 *
 * Without hardware, run it with CORVANE_SIM=<serial> to put a simulated camera on the bus. It
 * writes its own grabber ini file (thermo.ini) into the current directory. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ulxgrab.h"

/* ---- a minimal PNG writer: RGB, stored (uncompressed) deflate blocks ---- */

static uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t n) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static void Put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static void Chunk(FILE* f, const char* type, const unsigned char* data, uint32_t n) {
    unsigned char head[8];
    Put32(head, n);
    memcpy(head + 4, type, 4);
    fwrite(head, 1, 8, f);
    if (n > 0) fwrite(data, 1, n, f);
    uint32_t crc = Crc32(0, (const unsigned char*)type, 4);
    crc = Crc32(crc, data, n);
    unsigned char tail[4];
    Put32(tail, crc);
    fwrite(tail, 1, 4, f);
}

static int WritePng(const char* path, const unsigned char* rgb, int width, int height) {
    const size_t row = 1 + (size_t)width * 3; /* filter byte + pixels */
    const size_t raw = row * (size_t)height;
    const size_t blocks = (raw + 65534) / 65535;
    unsigned char* z = malloc(2 + raw + blocks * 5 + 4);
    if (z == NULL) return 0;
    size_t n = 0;
    z[n++] = 0x78;
    z[n++] = 0x01;
    uint32_t a = 1, b = 0;
    size_t done = 0;
    unsigned char* scan = malloc(raw);
    if (scan == NULL) {
        free(z);
        return 0;
    }
    for (int y = 0; y < height; ++y) {
        scan[(size_t)y * row] = 0;
        memcpy(scan + (size_t)y * row + 1, rgb + (size_t)y * width * 3, (size_t)width * 3);
    }
    while (done < raw) {
        const size_t len = raw - done > 65535 ? 65535 : raw - done;
        z[n++] = done + len == raw ? 1 : 0;
        z[n++] = (unsigned char)len;
        z[n++] = (unsigned char)(len >> 8);
        z[n++] = (unsigned char)~len;
        z[n++] = (unsigned char)(~len >> 8);
        memcpy(z + n, scan + done, len);
        for (size_t i = 0; i < len; ++i) {
            a = (a + scan[done + i]) % 65521;
            b = (b + a) % 65521;
        }
        n += len;
        done += len;
    }
    Put32(z + n, (b << 16) | a);
    n += 4;
    FILE* f = fopen(path, "wb");
    if (f == NULL) {
        free(scan);
        free(z);
        return 0;
    }
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    fwrite(signature, 1, 8, f);
    unsigned char ihdr[13];
    Put32(ihdr, (uint32_t)width);
    Put32(ihdr + 4, (uint32_t)height);
    ihdr[8] = 8; /* bit depth */
    ihdr[9] = 2; /* RGB */
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    Chunk(f, "IHDR", ihdr, 13);
    Chunk(f, "IDAT", z, (uint32_t)n);
    Chunk(f, "IEND", NULL, 0);
    fclose(f);
    free(scan);
    free(z);
    return 1;
}

/* A false-colour scale from black through blue, red and yellow to white. */
static void Palette(double t, unsigned char* rgb) {
    static const double stops[5][3] = {
        {0, 0, 0}, {40, 0, 160}, {220, 30, 40}, {255, 200, 0}, {255, 255, 255}};
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    const double x = t * 4;
    int i = (int)x;
    if (i > 3) i = 3;
    const double f = x - i;
    for (int c = 0; c < 3; ++c)
        rgb[c] = (unsigned char)(stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f + 0.5);
}

int main(void) {
    FILE* ini = fopen("thermo.ini", "w");
    if (ini == NULL) return 1;
    fputs(
        "[Thermo]\nGrabber=Thermo\nDevice=corvane\nGrabMode=1\nGrabWidth=320\nGrabHeight="
        "240\nGrabBPP=16\n",
        ini);
    fclose(ini);

    const int32_t h = initgrabber(-1, "thermo.ini", "Thermo");
    if (h == 0) {
        fprintf(stderr, "no Corvane grabber (set CORVANE_SIM=4711 for a simulated camera)\n");
        return 1;
    }
    const int width = getimgwidth(h);
    const int height = getimgheight(h);
    startgrabber(h);
    float* kelvin = malloc((size_t)grabvalues(h, NULL, -2));
    unsigned char* rgb = malloc((size_t)width * height * 3);
    int got = 0;
    for (int i = 0; i < 400 && !got && kelvin != NULL; ++i) {
        got = grabvalues(h, kelvin, -2) == 1;
        if (!got) usleep(5000);
    }
    if (!got || rgb == NULL) {
        fprintf(stderr, "no frame from the camera\n");
        closegrabber(h);
        releasegrabber(h);
        return 1;
    }
    double lowest = 1e9, highest = -1e9;
    for (int i = 0; i < width * height; ++i) {
        if (kelvin[i] < lowest) lowest = kelvin[i];
        if (kelvin[i] > highest) highest = kelvin[i];
    }
    const double centre = kelvin[(height / 2) * width + width / 2];
    printf("%d x %d pixels: min %.2f °C, max %.2f °C, centre %.2f °C\n", width, height,
           lowest - 273.15, highest - 273.15, centre - 273.15);
    for (int i = 0; i < width * height; ++i) {
        Palette(highest > lowest ? (kelvin[i] - lowest) / (highest - lowest) : 0.0, rgb + 3 * i);
    }
    if (WritePng("temperatures.png", rgb, width, height))
        printf("false-colour picture: temperatures.png\n");
    stopgrabber(h);
    closegrabber(h);
    releasegrabber(h);
    free(kelvin);
    free(rgb);
    return 0;
}
