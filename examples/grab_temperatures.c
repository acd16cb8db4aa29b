/* A thermography application's first program: open a Corvane grabber through libulxgrab.so,
 * take frames with their calibration headers, turn them into temperatures, print the minimum,
 * maximum and centre temperature of each, and write the last one as a false-colour PNG with a
 * colour bar that gives the minimum and maximum in degrees Celsius.
 *
 * Without hardware, run it with CORVANE_SIM=4711 to put a simulated camera on the bus. Unless
 * --ini names a grabber ini file of your own, it writes its own (thermo.ini) into the current
 * folder. */
#include <getopt.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "example_util.h"
#include "ulxgrab.h"

#define KELVIN 273.15
/* The colour bar and its labels take this many columns right of the image. */
#define PANEL_COLUMNS 130

static void Usage(FILE* out) {
    fputs(
        "usage: grab_temperatures [options]\n"
        "Takes frames from a Corvane camera through the grabber library, prints the minimum,\n"
        "maximum and centre temperature of each and writes the last one as a false-colour PNG\n"
        "with a colour bar.\n"
        "\n"
        "  -s, --serial N      the camera with serial N (decimal, or hexadecimal with 0x);\n"
        "                      default: the first camera found\n"
        "  -n, --frames N      frames to take (default 1)\n"
        "  -o, --output FILE   the picture (default temperatures.png)\n"
        "  -i, --ini FILE      open the grabber that FILE describes instead of writing\n"
        "                      thermo.ini (it needs GrabBPP=16 for temperatures)\n"
        "  -S, --section NAME  the section of that file handed to initgrabber (default Thermo)\n"
        "  -h, --help          this text\n"
        "\n"
        "Without hardware: CORVANE_SIM=4711 grab_temperatures\n"
        "CORVANE_TRACE=1 makes the libraries say why a call failed.\n",
        out);
}

/* ---- the picture ---- */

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

/* Glyphs of 5 x 7 pixels, one byte per row, bit 4 the leftmost pixel; '^' is the degree sign. */
static const unsigned char* Glyph(char c) {
    static const char order[] = "0123456789.-^C";
    static const unsigned char glyphs[][7] = {
        {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
        {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
        {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
        {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
        {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
        {0x0C, 0x12, 0x12, 0x0C, 0x00, 0x00, 0x00}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}};
    const char* at = strchr(order, c);
    return at != NULL && c != '\0' ? glyphs[at - order] : NULL;
}

/* Draws `text` with its top-left corner at (x, y), each glyph pixel `scale` x `scale`. */
static void DrawText(unsigned char* rgb, int width, int height, int x, int y, int scale,
                     const char* text) {
    for (; *text != '\0'; ++text, x += 6 * scale) {
        const unsigned char* glyph = Glyph(*text);
        if (glyph == NULL) continue;
        for (int row = 0; row < 7 * scale; ++row) {
            for (int col = 0; col < 5 * scale; ++col) {
                if (!(glyph[row / scale] & (0x10 >> (col / scale)))) continue;
                const int px = x + col, py = y + row;
                if (px < 0 || px >= width || py < 0 || py >= height) continue;
                memset(rgb + 3 * ((size_t)py * width + px), 255, 3);
            }
        }
    }
}

/* The image in false colour, and right of it the scale from the hottest (top) to the coldest
 * (bottom) value with both labelled in degrees Celsius. */
static unsigned char* Picture(const float* kelvin, int width, int height, double lowest,
                              double highest, int* pictureWidth) {
    const int total = width + PANEL_COLUMNS;
    unsigned char* rgb = malloc((size_t)total * height * 3);
    if (rgb == NULL) return NULL;
    memset(rgb, 32, (size_t)total * height * 3);
    const double span = highest > lowest ? highest - lowest : 1.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            Palette((kelvin[(size_t)y * width + x] - lowest) / span,
                    rgb + 3 * ((size_t)y * total + x));
        const double t = height > 1 ? 1.0 - (double)y / (height - 1) : 1.0;
        for (int x = width + 8; x < width + 24; ++x) Palette(t, rgb + 3 * ((size_t)y * total + x));
    }
    const int scale = height >= 60 ? 2 : 1;
    char label[32];
    snprintf(label, sizeof label, "%.1f^C", highest - KELVIN);
    DrawText(rgb, total, height, width + 30, 1, scale, label);
    snprintf(label, sizeof label, "%.1f^C", lowest - KELVIN);
    DrawText(rgb, total, height, width + 30, height - 7 * scale - 1, scale, label);
    *pictureWidth = total;
    return rgb;
}

struct Memory {
    unsigned char* data;
    size_t size, room;
    int failed;
};

static void Append(png_structp png, png_bytep data, png_size_t n) {
    struct Memory* m = png_get_io_ptr(png);
    if (m->size + n > m->room) {
        const size_t room = (m->size + n) * 2;
        unsigned char* grown = realloc(m->data, room);
        if (grown == NULL) {
            m->failed = 1;
            return;
        }
        m->data = grown;
        m->room = room;
    }
    memcpy(m->data + m->size, data, n);
    m->size += n;
}

static void Flush(png_structp png) {
    (void)png;
}

/* The picture as a compressed RGB PNG, written the way every file of this program is. */
static int WritePng(const char* path, const unsigned char* rgb, int width, int height) {
    /* On the heap: the only state that the error jump of libpng must find intact. */
    struct Memory* memory = calloc(1, sizeof *memory);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png != NULL ? png_create_info_struct(png) : NULL;
    if (memory == NULL || info == NULL) {
        fprintf(stderr, "cannot encode %s: out of memory\n", path);
        png_destroy_write_struct(&png, &info);
        free(memory);
        return 0;
    }
    if (setjmp(png_jmpbuf(png))) {
        fprintf(stderr, "cannot encode %s as PNG\n", path);
        png_destroy_write_struct(&png, &info);
        free(memory->data);
        free(memory);
        return 0;
    }
    png_set_write_fn(png, memory, Append, Flush);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, rgb + (size_t)y * width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (memory->failed) fprintf(stderr, "cannot encode %s: out of memory\n", path);
    const int ok = !memory->failed && WriteFileAtomically(path, memory->data, memory->size);
    free(memory->data);
    free(memory);
    return ok;
}

/* ---- the grabber ---- */

/* The grabber ini file this program writes: the thermal stream (16-bit values with their
 * calibration headers) of the camera GUID selects. */
static int WriteGrabberIni(const char* path, long guid) {
    char text[512];
    snprintf(text, sizeof text,
             "[Thermo]\nGrabber=Thermo\nDevice=corvane\nGrabMode=1\nGrabWidth=320\n"
             "GrabHeight=240\nGrabBPP=16\nGUID=%ld\n",
             guid);
    return WriteTextAtomically(path, text);
}

/* GUID picks the camera whose serial, written in hexadecimal, contains GUID's decimal digits
 * (4711 is 0x1267: GUID=1267); -1 is the first camera, 0..31 a position. 0 when the serial has
 * no such form. */
static int GuidOfSerial(long serial, long* guid) {
    char hex[24];
    snprintf(hex, sizeof hex, "%lX", serial);
    if (strspn(hex, "0123456789") != strlen(hex)) return 0;
    *guid = strtol(hex, NULL, 10);
    return *guid > 31;
}

/* The camera's serial from the calibration header it sends (five decimal digits at byte 1270),
 * -1 when no header comes. The header comes with the next frame of the stream. */
static long HeaderSerial(int32_t h) {
    static unsigned char header[1728];
    uint16_t flag = 0;
    int tries = 0;
    while (getcalib(h, header, &flag) != (int32_t)sizeof header) {
        if (++tries == 400) return -1;
        usleep(5000);
    }
    char text[17];
    memcpy(text, header + 1270, 16);
    text[16] = '\0';
    return strtol(text, NULL, 10);
}

int main(int argc, char** argv) {
    static const struct option options[] = {{"serial", required_argument, NULL, 's'},
                                            {"frames", required_argument, NULL, 'n'},
                                            {"output", required_argument, NULL, 'o'},
                                            {"ini", required_argument, NULL, 'i'},
                                            {"section", required_argument, NULL, 'S'},
                                            {"help", no_argument, NULL, 'h'},
                                            {NULL, 0, NULL, 0}};
    long serial = -1, frames = 1;
    const char* output = "temperatures.png";
    const char* iniFile = NULL;
    const char* section = "Thermo";
    for (int c; (c = getopt_long(argc, argv, "s:n:o:i:S:h", options, NULL)) != -1;) {
        switch (c) {
            case 's':
                if (!ParseNumber(optarg, 0, 65535, &serial)) {
                    fprintf(stderr, "--serial %s: a serial is 0..65535 (4711 or 0x1267)\n", optarg);
                    return 2;
                }
                break;
            case 'n':
                if (!ParseNumber(optarg, 1, 100000, &frames)) {
                    fprintf(stderr, "--frames %s: a count of 1 or more\n", optarg);
                    return 2;
                }
                break;
            case 'o':
                output = optarg;
                break;
            case 'i':
                iniFile = optarg;
                break;
            case 'S':
                section = optarg;
                break;
            default:
                return UsageExit(c, Usage);
        }
    }
    if (ArgumentLeftOver(argc, argv, Usage)) return 2;

    long guid = -1;
    if (serial >= 0 && !GuidOfSerial(serial, &guid)) {
        fprintf(stderr,
                "--serial %ld: the grabber library names a camera by the decimal digits of its "
                "serial in hexadecimal (GUID=), and 0x%lX has none that name it alone\n",
                serial, serial);
        return 2;
    }
    if (iniFile == NULL) {
        iniFile = "thermo.ini";
        if (!WriteGrabberIni(iniFile, guid)) return 1;
    } else if (access(iniFile, R_OK) != 0) {
        perror(iniFile);
        return 1;
    }

    const int32_t h = initgrabber(-1, iniFile, section);
    if (h == 0) {
        fprintf(stderr, "initgrabber(-1, \"%s\", \"%s\") opened no grabber\n", iniFile, section);
        ExplainNoCamera();
        return 1;
    }
    const int width = getimgwidth(h);
    const int height = getimgheight(h);
    startgrabber(h);
    const int32_t bytes = grabvalues(h, NULL, -2);
    float* kelvin = bytes > 1 ? malloc((size_t)bytes) : NULL;
    int status = 0;
    if (kelvin == NULL) {
        fprintf(stderr, "section [%s] of %s opens no Corvane grabber (no temperatures)\n", section,
                iniFile);
        status = 1;
    }
    long got = 0;
    double lowest = 0, highest = 0;
    for (int tries = 0; status == 0 && got < frames; ++tries) {
        if (grabvalues(h, kelvin, -2) != 1) {
            if (tries >= 400 + 40 * got) {
                fprintf(stderr, "no frame from the camera after %d tries\n", tries);
                status = 1;
            }
            usleep(5000);
            continue;
        }
        ++got;
        lowest = 1e9;
        highest = -1e9;
        for (int i = 0; i < width * height; ++i) {
            if (kelvin[i] < lowest) lowest = kelvin[i];
            if (kelvin[i] > highest) highest = kelvin[i];
        }
        const double centre = kelvin[(height / 2) * width + width / 2];
        printf("frame %ld: %d x %d pixels: min %.2f °C, max %.2f °C, centre %.2f °C\n", got, width,
               height, lowest - KELVIN, highest - KELVIN, centre - KELVIN);
    }
    const long picked = status == 0 && serial >= 0 ? HeaderSerial(h) : serial;
    if (picked != serial) {
        fprintf(stderr, "GUID=%ld picked camera %ld, not %ld\n", guid, picked, serial);
        status = 1;
    }
    if (status == 0) {
        int pictureWidth = 0;
        unsigned char* rgb = Picture(kelvin, width, height, lowest, highest, &pictureWidth);
        if (rgb == NULL || !WritePng(output, rgb, pictureWidth, height)) {
            status = 1;
        } else {
            printf("false-colour picture: %s (%d x %d, colour bar %.1f to %.1f °C)\n", output,
                   pictureWidth, height, lowest - KELVIN, highest - KELVIN);
        }
        free(rgb);
    }
    stopgrabber(h);
    closegrabber(h);
    releasegrabber(h);
    free(kelvin);
    return status;
}
