/* system(), popen() and pclose() for the fuzz targets: while an input runs, nothing is started.
 * system() reports "not run" (-1); popen() fails, or hands out a memory stream holding the text
 * the target gave as the script's output. Every command line is passed to the target's check
 * first. Outside an input the calls go to the C library, for the fuzzer's own use. */
#ifndef FUZZ_NO_SHELL_H
#define FUZZ_NO_SHELL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* kind: "system" or "popen"; mode: the popen mode, null for system. */
typedef void (*no_shell_check)(const char* kind, const char* command, const char* mode);

/* From here to no_shell_end nothing runs. script_output null: popen fails; otherwise popen gives
 * a stream of its size bytes (copied). */
void no_shell_begin(no_shell_check check, const void* script_output, size_t size);
/* Returns 1 when a stream from popen was not closed with pclose, else 0. */
int no_shell_end(void);

#ifdef __cplusplus
}
#endif

#endif
