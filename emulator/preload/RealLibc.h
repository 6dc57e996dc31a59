/*
 * Gives wrappers typed access to the functions they stand in front of. A wrapper passes a symbol
 * name and one of these pointer types to get, which passes the name to lookup and casts the
 * address found. The stat types take void* for the buffer, so one type serves struct stat and
 * struct stat64 alike. Calls that take an offset have separate off_t and off64_t types, because
 * the two can differ in width on a 32-bit target.
 */
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

// The C library's own functions behind the wrappers, found with dlsym(RTLD_NEXT).
namespace real {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using Openat2Fn = int (*)(int, const char*, int);
using FopenFn = FILE* (*)(const char*, const char*);
using FreopenFn = FILE* (*)(const char*, const char*, FILE*);
using OpendirFn = DIR* (*)(const char*);
using PathFn = int (*)(const char*);
using PathModeFn = int (*)(const char*, mode_t);
using PathIntFn = int (*)(const char*, int);
using TwoPathFn = int (*)(const char*, const char*);
using StatFn = int (*)(const char*, void*);
using XstatFn = int (*)(int, const char*, void*);
using FstatatFn = int (*)(int, const char*, void*, int);
using TruncateFn = int (*)(const char*, off_t);
using Truncate64Fn = int (*)(const char*, off64_t);
using ReadlinkFn = ssize_t (*)(const char*, char*, size_t);
using RealpathFn = char* (*)(const char*, char*);
using CloseFn = int (*)(int);
using FcloseFn = int (*)(FILE*);
using DupFn = int (*)(int);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);
using FcntlFn = int (*)(int, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using Mmap64Fn = void* (*)(void*, size_t, int, int, int, off64_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using Pwrite64Fn = ssize_t (*)(int, const void*, size_t, off64_t);

// Looks a symbol up once; null when the C library of this target has no such entry.
void* lookup(const char* name);

// Fn must match the symbol's real signature, since the cast checks nothing. A null from lookup
// comes through as a null function pointer, to be tested before the call. Nothing is cached here.
template <typename Fn>
Fn get(const char* name) {
    return reinterpret_cast<Fn>(lookup(name));
}

}  // namespace real
