/* What the examples share: writing a file so that no other process ever reads it half-written,
 * answering --help and wrong options, and telling the user why no camera turned up. */
#ifndef EXAMPLE_UTIL_H
#define EXAMPLE_UTIL_H

#include <stddef.h>
#include <stdio.h>

/* Writes `size` bytes to `path` through a temporary file beside it, which then takes the name
 * (two programs writing the same file in one folder each leave a whole file). On failure prints
 * what failed with the system's reason to stderr and returns 0; 1 when written. */
int WriteFileAtomically(const char* path, const void* data, size_t size);
/* The same for a zero-terminated text. */
int WriteTextAtomically(const char* path, const char* text);

/* Reads a count or serial: decimal, or hexadecimal with 0x, within [min, max]. 0 when the text
 * is no such number. */
int ParseNumber(const char* text, long min, long max, long* value);

/* The exit code for an option the program's own parsing did not take: --help ('h') prints the
 * usage to stdout and gives 0, anything else prints it to stderr and gives 2. */
int UsageExit(int option, void (*usage)(FILE*));
/* After the options: 1 when an argument is left over, said on stderr with the usage. */
int ArgumentLeftOver(int argc, char** argv, void (*usage)(FILE*));

/* Prints to stderr what a program that found no camera should know: the CORVANE_SIM value it
 * saw (or that it is not set) and the hint CORVANE_TRACE=1. */
void ExplainNoCamera(void);

#endif
