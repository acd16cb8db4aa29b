/*
 * Gives the example programs their file output, number parsing and command-line messages. Files
 * are written under a temporary name and renamed once complete, so a failed write leaves an
 * existing file at the target path untouched. The functions report to stderr themselves, except
 * ParseNumber, which only returns 0 and leaves the message to its caller.
 */
#include "example_util.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int WriteFileAtomically(const char* path, const void* data, size_t size) {
    char temporary[4096];
    /* snprintf returns the length the full name needs, so a result of at least the buffer size
       means it was cut off. The temporary file lies beside the target, which keeps the rename
       within one directory, and the process id keeps two processes from sharing it. */
    if (snprintf(temporary, sizeof temporary, "%s.tmp%ld", path, (long)getpid()) >=
        (int)sizeof temporary) {
        fprintf(stderr, "cannot write %s: the name is too long\n", path);
        return 0;
    }
    FILE* out = fopen(temporary, "wb");
    if (out == NULL) {
        fprintf(stderr, "cannot write %s: %s\n", temporary, strerror(errno));
        return 0;
    }
    const int written = fwrite(data, 1, size, out) == size;
    /* Saved at once because fclose may change errno before the message is printed. */
    const int error = errno;
    /* fclose flushes buffered data, so a full disk may show up only here; it is called first so
       that the file is closed even after a short write. */
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "cannot write %s: %s\n", temporary, strerror(written ? errno : error));
        remove(temporary);
        return 0;
    }
    if (rename(temporary, path) != 0) {
        fprintf(stderr, "cannot rename %s to %s: %s\n", temporary, path, strerror(errno));
        remove(temporary);
        return 0;
    }
    return 1;
}

int WriteTextAtomically(const char* path, const char* text) {
    return WriteFileAtomically(path, text, strlen(text));
}

int ParseNumber(const char* text, long min, long max, long* value) {
    if (text == NULL) return 0;
    const int hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    const int negative = !hex && digits[0] == '-';
    if (negative) ++digits;
    /* Refuses an empty text, a lone "-" and a bare "0x". */
    if (*digits == '\0') return 0;
    long number = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (hex && ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'f')) {
            /* Setting bit 0x20 turns an upper-case letter into lower case: 'B' becomes 'b' and
               yields 11. */
            digit = (*p | 0x20) - 'a' + 10;
        } else {
            return 0;
        }
        if (number > (max - digit) / (hex ? 16 : 10) + 1) return 0; /* far beyond the range */
        number = number * (hex ? 16 : 10) + digit;
    }
    if (negative) number = -number;
    if (number < min || number > max) return 0;
    *value = number;
    return 1;
}

int UsageExit(int option, void (*usage)(FILE*)) {
    usage(option == 'h' ? stdout : stderr);
    return option == 'h' ? 0 : 2;
}

/* Relies on getopt's optind, so call it after the option loop has ended. */
int ArgumentLeftOver(int argc, char** argv, void (*usage)(FILE*)) {
    if (optind >= argc) return 0;
    fprintf(stderr, "unexpected argument %s\n", argv[optind]);
    usage(stderr);
    return 1;
}

void ExplainNoCamera(void) {
    const char* sim = getenv("CORVANE_SIM");
    if (sim == NULL) {
        fprintf(stderr,
                "CORVANE_SIM is not set, so there is no simulated camera; without hardware run "
                "with CORVANE_SIM=4711\n");
    } else {
        fprintf(stderr, "CORVANE_SIM=\"%s\" (serials such as 4711 or 0x1267, comma-separated)\n",
                sim);
    }
    fprintf(stderr, "run with CORVANE_TRACE=1 to see the libraries' reasons\n");
}
