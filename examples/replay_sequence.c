/* Replays a recorded thermogram sequence through the grabber library, no camera needed: the
 * example writes three small thermogram files (the last one holds two images), a sequence list
 * and a grabber ini file that names the simulation grabber, opens it with initgrabber and plays
 * the sequence twice with grabpicture, printing each frame's lowest and highest raw value and
 * where its hot spot is. Every file lands in the current folder, or in the one --output names. */
#include <errno.h>
#include <getopt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "example_util.h"
#include "ulxgrab.h"

#define WIDTH 64
#define HEIGHT 48
#define MAIN_HEADER_BYTES 64
#define ENTRY_BYTES 32
/* The short image header (entry version 100). Its first words say what the pixels are. */
#define IMAGE_HEADER_BYTES 744
#define IMAGE_BYTES (IMAGE_HEADER_BYTES + WIDTH * HEIGHT * 2)

static void Put16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

/* A warm slope with a hot spot of radius 4 around (spotX, spotY). */
static void Scene(uint8_t* pixels, int spotX, int spotY) {
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            const int dx = x - spotX, dy = y - spotY;
            const uint32_t value = dx * dx + dy * dy <= 16 ? 21000u - 100u * (dx * dx + dy * dy)
                                                           : 7000u + 20u * x + 10u * y;
            Put16(pixels + 2 * (y * WIDTH + x), value);
        }
    }
}

/* A thermogram file of `count` images with hot spots at spots[0..count-1]: the 64-byte main
 * header (magic, creator, version 100, where the index is and how long), one 32-byte index
 * entry per image (kind 1, entry version 100, ident, offset and size of its block), then each
 * block: the image header (16-bit pixels, raw, width, height, header version 100) and the
 * pixels row after row. All numbers little-endian. */
static int WriteThermogram(const char* path, int count, const int (*spots)[2]) {
    const size_t indexEnd = MAIN_HEADER_BYTES + (size_t)count * ENTRY_BYTES;
    const size_t size = indexEnd + (size_t)count * IMAGE_BYTES;
    uint8_t* file = calloc(1, size);
    if (file == NULL) return 0;
    memcpy(file,
           "\xFF"
           "ULX",
           5); /* with its zero byte */
    memcpy(file + 5, "REPLAY", 6);
    Put32(file + 21, 100);
    Put32(file + 25, MAIN_HEADER_BYTES);
    Put32(file + 29, (uint32_t)count);
    for (int i = 0; i < count; ++i) {
        uint8_t* entry = file + MAIN_HEADER_BYTES + i * ENTRY_BYTES;
        const size_t offset = indexEnd + (size_t)i * IMAGE_BYTES;
        Put16(entry + 0, 1);
        Put32(entry + 4, 100);
        Put32(entry + 8, (uint32_t)i + 1);
        Put32(entry + 12, (uint32_t)offset);
        Put32(entry + 16, IMAGE_BYTES);
        uint8_t* block = file + offset;
        Put16(block + 0, 2);
        Put16(block + 2, 0);
        Put16(block + 4, WIDTH);
        Put16(block + 6, HEIGHT);
        Put32(block + 44, 100);
        Scene(block + IMAGE_HEADER_BYTES, spots[i][0], spots[i][1]);
    }
    const int ok = WriteFileAtomically(path, file, size);
    free(file);
    return ok;
}

static void Usage(FILE* out) {
    fputs(
        "usage: replay_sequence [options]\n"
        "Writes three small thermogram files, a sequence list and a grabber ini file, and plays\n"
        "the sequence through the grabber library's simulation grabber.\n"
        "\n"
        "  -n, --frames N     frames to play (default 6: the sequence twice)\n"
        "  -o, --output DIR   the folder to write into and play from (default: the current one)\n"
        "  -h, --help         this text\n",
        out);
}

int main(int argc, char** argv) {
    static const struct option options[] = {{"frames", required_argument, NULL, 'n'},
                                            {"output", required_argument, NULL, 'o'},
                                            {"help", no_argument, NULL, 'h'},
                                            {NULL, 0, NULL, 0}};
    long frames = 6;
    for (int c; (c = getopt_long(argc, argv, "n:o:h", options, NULL)) != -1;) {
        if (c == 'n' && ParseNumber(optarg, 1, 100000, &frames)) continue;
        if (c == 'o' && chdir(optarg) == 0) continue;
        if (c == 'n')
            fprintf(stderr, "--frames %s: a count of 1 or more\n", optarg);
        else if (c == 'o')
            fprintf(stderr, "--output %s: %s\n", optarg, strerror(errno));
        else
            return UsageExit(c, Usage);
        return 2;
    }
    if (ArgumentLeftOver(argc, argv, Usage)) return 2;

    static const int first[][2] = {{10, 10}};
    static const int second[][2] = {{32, 24}};
    static const int pair[][2] = {{5, 40}, {54, 38}};
    if (mkdir("replay-seq", 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "cannot make the folder replay-seq: %s\n", strerror(errno));
        return 1;
    }
    if (!WriteThermogram("replay-seq/first.ulx", 1, first) ||
        !WriteThermogram("replay-seq/second.ulx", 1, second) ||
        !WriteThermogram("replay-seq/pair.ulx", 2, pair))
        return 1;
    /* SeqCount 2 lists S0 to S2; "|2" plays the second image of pair.ulx. The folder ends with
     * its separator because the entries are appended to it as they stand. */
    if (!WriteTextAtomically("replay-grabseq.ini",
                             "[Sequence]\nFolder=replay-seq/\nDelay=40\nSeqCount=2\n"
                             "[Files]\nS0=first.ulx\nS1=second.ulx\nS2=pair.ulx|2\n"))
        return 1;
    /* Section Replay points at the grabber's own section, which names the device. */
    if (!WriteTextAtomically("replay.ini",
                             "[Settings]\nShowErrMsg=1\n"
                             "[Replay]\nGrabber=Simulation\n"
                             "[Simulation]\nDevice=simul\nSimulList=replay-grabseq.ini\n"
                             "ImgWidth=64\nImgHeight=48\nGrabBPP=16\n"))
        return 1;

    const int32_t handle = initgrabber(0, "replay.ini", "Replay");
    if (handle == 0) {
        fprintf(stderr,
                "initgrabber(0, \"replay.ini\", \"Replay\") opened no grabber; run with "
                "CORVANE_TRACE=1 to see why\n");
        return 1;
    }
    const int32_t width = getimgwidth(handle), height = getimgheight(handle);
    printf("simulation grabber %d: %d x %d, 16-bit raw values\n", handle, width, height);
    uint16_t* image = malloc((size_t)width * height * sizeof *image);
    float* values = malloc((size_t)width * height * sizeof *values);
    if (image == NULL || values == NULL) return 1;

    int played = 0;
    for (int frame = 1; frame <= frames; ++frame) {
        if (grabpicture(handle, image, -2) != 1) {
            fprintf(stderr, "frame %d: grabpicture failed\n", frame);
            continue;
        }
        ++played;
        uint16_t lowest = 0xFFFF, highest = 0;
        int hotX = 0, hotY = 0;
        for (int i = 0; i < width * height; ++i) {
            const uint8_t* p = (const uint8_t*)&image[i];
            const uint16_t raw = (uint16_t)(p[0] | (p[1] << 8));
            if (raw < lowest) lowest = raw;
            if (raw > highest) {
                highest = raw;
                hotX = i % width;
                hotY = i / width;
            }
        }
        printf("frame %d: raw min %u, max %u, hot spot at (%d, %d)\n", frame, lowest, highest, hotX,
               hotY);
    }
    /* Temperatures come with a calibration header that the grabber hands on (the camera
     * kinds); the replay delivers raw values only, and grabvalues says so with 0. */
    if (grabvalues(handle, values, -2) == 1)
        printf("centre temperature %.2f K\n", values[(height / 2) * width + width / 2]);
    else
        printf("grabvalues: no temperatures from a replay (raw values only)\n");

    closegrabber(handle);
    releasegrabber(handle);
    free(values);
    free(image);
    if (played < frames) fprintf(stderr, "%d of %ld frames played\n", played, frames);
    return played == frames ? 0 : 1;
}
