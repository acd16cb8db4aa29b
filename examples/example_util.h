/* What the examples share: writing a file so that no other process ever reads it half-written,
 * and telling the user why no camera turned up. */
#ifndef EXAMPLE_UTIL_H
#define EXAMPLE_UTIL_H

#include <stddef.h>

/* Writes `size` bytes to `path` through a temporary file beside it, which then takes the name
 * (two programs writing the same file in one folder each leave a whole file). On failure prints
 * what failed with the system's reason to stderr and returns 0; 1 when written. */
int WriteFileAtomically(const char* path, const void* data, size_t size);
/* The same for a zero-terminated text. */
int WriteTextAtomically(const char* path, const char* text);

/* Reads a count or serial: decimal, or hexadecimal with 0x, within [min, max]. 0 when the text
 * is no such number. */
int ParseNumber(const char* text, long min, long max, long* value);

/* Prints to stderr what a program that found no camera should know: the CORVANE_SIM value it
 * saw (or that it is not set) and the hint CORVANE_TRACE=1. */
void ExplainNoCamera(void);

#endif
