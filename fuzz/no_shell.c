/*
 * Defines system, popen and pclose under their C library names, so calls linked to them land here;
 * dlsym with RTLD_NEXT finds the next definition when a call is passed on. The state is one
 * unlocked set of statics. Each no_shell_begin needs its no_shell_end before the next begin, which
 * frees the buffer an open stream still reads.
 */
#define _GNU_SOURCE
#include "no_shell.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_running;
static no_shell_check g_check;
static char* g_output;
static size_t g_outputSize;
static FILE* g_stream;

void no_shell_begin(no_shell_check check, const void* script_output, size_t size) {
    g_running = 1;
    g_check = check;
    free(g_output);
    g_output = NULL;
    g_outputSize = 0;
    if (script_output != NULL) {
        /* fmemopen wants a non-empty buffer; an empty output is a stream at its end. */
        g_output = malloc(size + 1);
        /* If the allocation fails, popen fails as if no output had been given. */
        if (g_output != NULL) {
            memcpy(g_output, script_output, size);
            g_outputSize = size;
        }
    }
}

int no_shell_end(void) {
    int leftOpen = g_stream != NULL;
    /* The stream reads straight from g_output, so it is closed before the buffer is freed. */
    if (leftOpen) {
        fclose(g_stream);
        g_stream = NULL;
    }
    free(g_output);
    g_output = NULL;
    g_outputSize = 0;
    g_running = 0;
    g_check = NULL;
    return leftOpen;
}

int system(const char* command) {
    if (!g_running) {
        int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "system");
        return real != NULL ? real(command) : -1;
    }
    if (g_check != NULL) {
        g_check("system", command, NULL);
    }
    errno = EAGAIN;
    return -1;
}

FILE* popen(const char* command, const char* mode) {
    if (!g_running) {
        FILE* (*real)(const char*, const char*) =
            (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "popen");
        return real != NULL ? real(command, mode) : NULL;
    }
    if (g_check != NULL) {
        g_check("popen", command, mode);
    }
    /* One stream at a time; after pclose, the next popen starts again at the first byte. */
    if (g_output == NULL || g_stream != NULL) {
        errno = EAGAIN;
        return NULL;
    }
    g_stream = g_outputSize > 0 ? fmemopen(g_output, g_outputSize, "r") : fopen("/dev/null", "r");
    return g_stream;
}

int pclose(FILE* stream) {
    /* Matching the stream rather than g_running lets real pipes reach the real pclose. */
    if (stream != NULL && stream == g_stream) {
        g_stream = NULL;
        return fclose(stream) == 0 ? 0 : -1;
    }
    int (*real)(FILE*) = (int (*)(FILE*))dlsym(RTLD_NEXT, "pclose");
    return real != NULL ? real(stream) : -1;
}
