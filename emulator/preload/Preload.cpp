// The preload library of the reader emulator: the libc entry points through which the tools
// reach device nodes, descriptors, device requests and shell commands, served by the device
// models of the emulated reader named by READER_EMU_ROOT. Paths are the kernel's: the program
// runs in the sealed reader (reader-emu run). Without that variable everything passes through.

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "DeviceRegistry.h"
#include "EmuRoot.h"
#include "Faults.h"
#include "FdTable.h"
#include "PathMap.h"
#include "RealLibc.h"
#include "ShellCommand.h"
#include "ShellRewrite.h"
#include "Trace.h"

namespace {

// A root under a reader path or on the kernel's trees would let the reader's paths reach the
// host's own (reader-emu run refuses such roots; this catches one set by hand): stop at once.
const emu::EmuRoot& checkedRoot(const emu::EmuRoot* r) {
    const char* refusal = r->empty() ? nullptr : emu::EmuRoot::refusal(r->dir());
    if (refusal != nullptr) {
        std::fprintf(stderr, "reader-emu: READER_EMU_ROOT=%s: %s\n", r->dir().c_str(), refusal);
        _exit(125);
    }
    return *r;
}

const emu::EmuRoot& root() {
    // Never destroyed: the USB relay thread may still use it while the process exits.
    static const emu::EmuRoot& r = checkedRoot(new emu::EmuRoot(emu::EmuRoot::fromEnvironment()));
    return r;
}

bool hasDotDot(const char* path) {
    for (const char* p = path; (p = std::strstr(p, "..")) != nullptr; p += 2) {
        if ((p == path || p[-1] == '/') && (p[2] == '\0' || p[2] == '/')) {
            return true;
        }
    }
    return false;
}

// A path argument and the reader path it names when the emulator serves that one: a device
// model's node, or a path the faults file may say is missing. Inside the sealed reader the kernel
// resolves every path itself; the library only has to know which are the models'. A relative path
// with ".." is resolved from the working directory to find out.
class PathArg {
  public:
    // fromCwd: a relative path is relative to the working directory (not to a directory
    // descriptor of an *at call).
    explicit PathArg(const char* path, bool fromCwd = true) : host_(path) {
        if (root().empty() || path == nullptr) {
            return;
        }
        int saved = errno;
        std::string absolute = path;
        if (path[0] != '/') {
            char cwd[4096];
            if (!fromCwd || !hasDotDot(path) || getcwd(cwd, sizeof cwd) == nullptr) {
                errno = saved;
                return;
            }
            absolute = std::string(cwd) + "/" + path;
        }
        std::string normal = emu::normalisePath(absolute);
        if (emu::isReaderPath(normal)) {
            reader_ = normal;
        }
        errno = saved;
    }
    PathArg(const PathArg&) = delete;
    PathArg& operator=(const PathArg&) = delete;

    bool served() const { return !reader_.empty(); }
    // The normalised reader path (served paths only).
    const char* reader() const { return reader_.c_str(); }
    // The path as the program gave it (paths that are not served).
    const char* host() const { return host_; }
    // What the C library gets: the path itself (ROOT's file for /proc/mtd where the sealed tree
    // has none), or null (errno ENOENT) when a fault says the node is missing.
    const char* libcPath();

  private:
    const char* host_;
    std::string reader_;
    std::string local_;
};

bool missingByFault(const char* path) {
    emu::Faults::refresh(root());
    return emu::Faults::current().has("missing", path);
}

// A reader file that the sealed tree cannot show where the host has none to bind over
// (/proc/mtd), as its file under the root; any other path as it is.
std::string localPath(const char* readerPath) {
    static auto realAccess = real::get<real::PathIntFn>("access");
    if (std::strcmp(readerPath, "/proc/mtd") == 0) {
        int saved = errno;
        bool shown = realAccess(readerPath, F_OK) == 0;
        errno = saved;
        if (!shown) {
            return root().map(readerPath);
        }
    }
    return readerPath;
}

const char* PathArg::libcPath() {
    if (!served()) {
        return host_;
    }
    if (missingByFault(reader())) {
        errno = ENOENT;
        return nullptr;
    }
    local_ = localPath(reader());
    return local_.c_str();
}

bool takesMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Opens a served path: through its device model when it has one, else the file under the root.
template <typename OpenReal>
int openServed(const char* path, int flags, mode_t mode, OpenReal openReal) {
    if (missingByFault(path)) {
        errno = ENOENT;
        return -1;
    }
    emu::DeviceModel* model = emu::deviceFor(path);
    if (model == nullptr) {
        return openReal(localPath(path).c_str(), flags, mode);
    }
    int fd = model->open(root(), path, flags, mode);
    if (fd >= 0) {
        emu::fdtable::set(fd, model);
    }
    return fd;
}

// An open of any path: a served path through openServed, anything else to the C library.
template <typename OpenReal>
int openPath(const char* path, int flags, mode_t mode, OpenReal openReal) {
    PathArg arg(path);
    if (!arg.served()) {
        return openReal(arg.host(), flags, mode);
    }
    return openServed(arg.reader(), flags, mode, openReal);
}

int flagsOfMode(const char* mode) {
    int flags = 0;
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            flags = plus ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            flags = O_RDONLY;
    }
    if (std::strchr(mode, 'e') != nullptr) {
        flags |= O_CLOEXEC;
    }
    return flags;
}

template <typename FopenReal>
FILE* fopenAny(const char* path, const char* mode, FopenReal fopenReal) {
    PathArg arg(path);
    if (!arg.served() || mode == nullptr) {
        return fopenReal(arg.host(), mode);
    }
    if (emu::deviceFor(arg.reader()) == nullptr) {
        const char* mapped = arg.libcPath();
        return mapped == nullptr ? nullptr : fopenReal(mapped, mode);
    }
    int fd = openServed(arg.reader(), flagsOfMode(mode), 0666,
                        [](const char* p, int f, mode_t m) { return ::open(p, f, m); });
    if (fd < 0) {
        return nullptr;
    }
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

void forgetDescriptor(int fd) {
    emu::DeviceModel* model = emu::fdtable::get(fd);
    if (model != nullptr) {
        emu::fdtable::clear(fd);
        model->closed(fd);
    }
}

// A device request on a descriptor of a device model; -1 with handled false when the descriptor
// has none.
int deviceRequest(int fd, unsigned long request, unsigned long arg, bool& handled) {
    emu::DeviceModel* model = emu::fdtable::get(fd);
    handled = model != nullptr;
    if (!handled) {
        return -1;
    }
    uint32_t code = static_cast<uint32_t>(request);
    if (model->appliesRequestFaults()) {
        return model->ioctl(root(), fd, code, arg);
    }
    emu::RequestFault fault = emu::Faults::current().requestFault(model->name(), code);
    if (fault.kind == emu::RequestFault::kFail) {
        if (emu::Trace::enabled(model->name())) {
            char text[16];
            std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(code));
            emu::Trace::line(root(), model->name(), text, "-", -1, fault.error);
        }
        errno = fault.error;
        return -1;
    }
    int result = model->ioctl(root(), fd, code, arg);
    if (fault.kind == emu::RequestFault::kResult && result >= 0) {
        return static_cast<int>(fault.value);
    }
    return result;
}

// Writes to a fixed-size node end at its last byte, as on a partition or a card. 64-bit
// offsets throughout: this library is built without _FILE_OFFSET_BITS (it defines open and
// open64 both), and a card may be larger than 2 GiB on a 32-bit reader.
ssize_t clampToDevice(int fd, size_t count, off64_t offset, size_t& allowed) {
    allowed = count;
    emu::DeviceModel* model = emu::fdtable::get(fd);
    if (model == nullptr || !model->fixedSize()) {
        return 0;
    }
    struct stat64 st = {};
    if (fstat64(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    if (offset >= st.st_size) {
        errno = ENOSPC;
        return -1;
    }
    allowed =
        static_cast<size_t>(std::min<off64_t>(static_cast<off64_t>(count), st.st_size - offset));
    return 0;
}

}  // namespace

extern "C" {

// ---- opening ----

// The mode argument of an open that creates; a plain int in the variadic list. The arguments
// name a parameter and a variable, which parentheses would not leave names.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define READER_TAKE_MODE(flags, mode)                \
    mode_t mode = 0;                                 \
    if (takesMode(flags)) {                          \
        va_list ap;                                  \
        va_start(ap, flags);                         \
        mode = static_cast<mode_t>(va_arg(ap, int)); \
        va_end(ap);                                  \
    }

// NOLINTEND(bugprone-macro-parentheses)

// open and open64: a served path through its device model, anything else to the C library.
#define READER_OPEN_WRAPPER(symbol)                                                    \
    int symbol(const char* path, int flags, ...) {                                     \
        static auto real = real::get<real::OpenFn>(#symbol);                           \
        READER_TAKE_MODE(flags, mode)                                                  \
        return openPath(path, flags, mode,                                             \
                        [](const char* p, int f, mode_t m) { return real(p, f, m); }); \
    }
READER_OPEN_WRAPPER(open)
READER_OPEN_WRAPPER(open64)
#undef READER_OPEN_WRAPPER

int __open_2(const char* path, int flags) {
    return open(path, flags);
}
int __open64_2(const char* path, int flags) {
    return open64(path, flags);
}

// openat and openat64: relative to the working directory or absolute, as open; a path relative
// to another directory descriptor is the kernel's.
#define READER_OPENAT_WRAPPER(symbol)                                                            \
    int symbol(int dirfd, const char* path, int flags, ...) {                                    \
        static auto real = real::get<real::OpenatFn>(#symbol);                                   \
        READER_TAKE_MODE(flags, mode)                                                            \
        if (dirfd != AT_FDCWD && path[0] != '/') {                                               \
            return real(dirfd, path, flags, mode);                                               \
        }                                                                                        \
        return openPath(path, flags, mode,                                                       \
                        [](const char* p, int f, mode_t m) { return real(AT_FDCWD, p, f, m); }); \
    }
READER_OPENAT_WRAPPER(openat)
READER_OPENAT_WRAPPER(openat64)
#undef READER_OPENAT_WRAPPER
#undef READER_TAKE_MODE

int __openat_2(int dirfd, const char* path, int flags) {
    return openat(dirfd, path, flags);
}
int __openat64_2(int dirfd, const char* path, int flags) {
    return openat64(dirfd, path, flags);
}

int creat(const char* path, mode_t mode) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
    return open64(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

FILE* fopen(const char* path, const char* mode) {
    static auto real = real::get<real::FopenFn>("fopen");
    return fopenAny(path, mode, real);
}

FILE* fopen64(const char* path, const char* mode) {
    static auto real = real::get<real::FopenFn>("fopen64");
    return fopenAny(path, mode, real);
}

FILE* freopen(const char* path, const char* mode, FILE* stream) {
    static auto real = real::get<real::FreopenFn>("freopen");
    PathArg arg(path);
    const char* mapped = path == nullptr ? nullptr : arg.libcPath();
    if (path != nullptr && mapped == nullptr) {
        return nullptr;
    }
    return real(mapped, mode, stream);
}

DIR* opendir(const char* path) {
    static auto real = real::get<real::OpendirFn>("opendir");
    PathArg arg(path);
    const char* mapped = arg.libcPath();
    return mapped == nullptr ? nullptr : real(mapped);
}

// ---- paths ----

#define READER_PATH_CALL(fn, type, call) READER_PATH_CALL_FROM(true, fn, type, call)

// An *at call: a relative path is relative to dirfd, which the emulator leaves to the kernel.
#define READER_PATH_CALL_AT(fn, type, call) READER_PATH_CALL_FROM(dirfd == AT_FDCWD, fn, type, call)

#define READER_PATH_CALL_FROM(fromCwd, fn, type, call) \
    static auto real = real::get<type>(fn);            \
    PathArg arg(path, fromCwd);                        \
    const char* mapped = arg.libcPath();               \
    if (mapped == nullptr) {                           \
        return -1;                                     \
    }                                                  \
    return call;

int mkdir(const char* path, mode_t mode) {
    READER_PATH_CALL("mkdir", real::PathModeFn, real(mapped, mode))
}
int rmdir(const char* path) {
    READER_PATH_CALL("rmdir", real::PathFn, real(mapped))
}
int unlink(const char* path) {
    READER_PATH_CALL("unlink", real::PathFn, real(mapped))
}
int remove(const char* path) {
    READER_PATH_CALL("remove", real::PathFn, real(mapped))
}
int chdir(const char* path) {
    READER_PATH_CALL("chdir", real::PathFn, real(mapped))
}
int access(const char* path, int how) {
    READER_PATH_CALL("access", real::PathIntFn, real(mapped, how))
}
int chmod(const char* path, mode_t mode) {
    READER_PATH_CALL("chmod", real::PathModeFn, real(mapped, mode))
}
int truncate(const char* path, off_t length) {
    READER_PATH_CALL("truncate", real::TruncateFn, real(mapped, length))
}
int truncate64(const char* path, off64_t length) {
    READER_PATH_CALL("truncate64", real::Truncate64Fn, real(mapped, length))
}
int stat(const char* path, struct stat* st) {
    READER_PATH_CALL("stat", real::StatFn, real(mapped, st))
}
int lstat(const char* path, struct stat* st) {
    READER_PATH_CALL("lstat", real::StatFn, real(mapped, st))
}
int stat64(const char* path, struct stat64* st) {
    READER_PATH_CALL("stat64", real::StatFn, real(mapped, st))
}
int lstat64(const char* path, struct stat64* st) {
    READER_PATH_CALL("lstat64", real::StatFn, real(mapped, st))
}
int __xstat(int version, const char* path, void* st) {
    READER_PATH_CALL("__xstat", real::XstatFn, real(version, mapped, st))
}
int __xstat64(int version, const char* path, void* st) {
    READER_PATH_CALL("__xstat64", real::XstatFn, real(version, mapped, st))
}
int __lxstat(int version, const char* path, void* st) {
    READER_PATH_CALL("__lxstat", real::XstatFn, real(version, mapped, st))
}
int __lxstat64(int version, const char* path, void* st) {
    READER_PATH_CALL("__lxstat64", real::XstatFn, real(version, mapped, st))
}
int __stat64_time64(const char* path, void* st) {
    READER_PATH_CALL("__stat64_time64", real::StatFn, real(mapped, st))
}
int __lstat64_time64(const char* path, void* st) {
    READER_PATH_CALL("__lstat64_time64", real::StatFn, real(mapped, st))
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    READER_PATH_CALL_AT("fstatat", real::FstatatFn, real(dirfd, mapped, st, flags))
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    READER_PATH_CALL_AT("fstatat64", real::FstatatFn, real(dirfd, mapped, st, flags))
}
int __fstatat64_time64(int dirfd, const char* path, void* st, int flags){
    READER_PATH_CALL_AT("__fstatat64_time64", real::FstatatFn, real(dirfd, mapped, st, flags))}

ssize_t readlink(const char* path, char* buffer, size_t size) {
    READER_PATH_CALL("readlink", real::ReadlinkFn, real(mapped, buffer, size))
}

int rename(const char* from, const char* to) {
    static auto real = real::get<real::TwoPathFn>("rename");
    PathArg fromArg(from);
    PathArg toArg(to);
    const char* mappedFrom = fromArg.libcPath();
    const char* mappedTo = toArg.libcPath();
    if (mappedFrom == nullptr || mappedTo == nullptr) {
        return -1;
    }
    return real(mappedFrom, mappedTo);
}

#undef READER_PATH_CALL
#undef READER_PATH_CALL_AT
#undef READER_PATH_CALL_FROM

// ---- descriptors ----

int close(int fd) {
    static auto real = real::get<real::CloseFn>("close");
    forgetDescriptor(fd);
    return real(fd);
}

int fclose(FILE* stream) {
    static auto real = real::get<real::FcloseFn>("fclose");
    if (stream != nullptr) {
        forgetDescriptor(fileno(stream));
    }
    return real(stream);
}

int dup(int fd) {
    static auto real = real::get<real::DupFn>("dup");
    int copy = real(fd);
    if (copy >= 0) {
        emu::fdtable::copy(fd, copy);
    }
    return copy;
}

int dup2(int fd, int fd2) {
    static auto real = real::get<real::Dup2Fn>("dup2");
    if (fd != fd2) {
        forgetDescriptor(fd2);
    }
    int copy = real(fd, fd2);
    if (copy >= 0) {
        emu::fdtable::copy(fd, copy);
    }
    return copy;
}

int dup3(int fd, int fd2, int flags) {
    static auto real = real::get<real::Dup3Fn>("dup3");
    forgetDescriptor(fd2);
    int copy = real(fd, fd2, flags);
    if (copy >= 0) {
        emu::fdtable::copy(fd, copy);
    }
    return copy;
}

static int fcntlAny(real::FcntlFn real, int fd, int cmd, unsigned long arg) {
    int result = real(fd, cmd, arg);
    if (result >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) {
        emu::fdtable::copy(fd, result);
    }
    return result;
}

// fcntl and its 64-bit and time64 forms: the third argument as a raw word.
#define READER_FCNTL_WRAPPER(symbol)                          \
    int symbol(int fd, int cmd, ...) {                        \
        static auto real = real::get<real::FcntlFn>(#symbol); \
        va_list ap;                                           \
        va_start(ap, cmd);                                    \
        unsigned long arg = va_arg(ap, unsigned long);        \
        va_end(ap);                                           \
        return fcntlAny(real, fd, cmd, arg);                  \
    }
READER_FCNTL_WRAPPER(fcntl)
READER_FCNTL_WRAPPER(fcntl64)
READER_FCNTL_WRAPPER(__fcntl_time64)
#undef READER_FCNTL_WRAPPER

// A write on a descriptor of a model that takes its writes itself (flash); handled false else.
static ssize_t modelWrite(int fd, const void* data, size_t count, off64_t offset, bool& handled) {
    emu::DeviceModel* model = emu::fdtable::get(fd);
    handled = model != nullptr && model->writesItself();
    return handled ? model->write(root(), fd, data, count, offset) : -1;
}

ssize_t write(int fd, const void* data, size_t count) {
    static auto real = real::get<real::WriteFn>("write");
    bool handled = false;
    if (emu::fdtable::get(fd) != nullptr) {
        off64_t at = lseek64(fd, 0, SEEK_CUR);
        ssize_t done = modelWrite(fd, data, count, at, handled);
        if (handled) {
            if (done > 0) {
                lseek64(fd, at + done, SEEK_SET);
            }
            return done;
        }
    }
    size_t allowed = count;
    if (emu::fdtable::get(fd) != nullptr &&
        clampToDevice(fd, count, lseek64(fd, 0, SEEK_CUR), allowed) < 0) {
        return -1;
    }
    return real(fd, data, allowed);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    static auto real = real::get<real::PwriteFn>("pwrite");
    bool handled = false;
    ssize_t done = modelWrite(fd, data, count, offset, handled);
    if (handled) {
        return done;
    }
    size_t allowed = count;
    if (clampToDevice(fd, count, offset, allowed) < 0) {
        return -1;
    }
    return real(fd, data, allowed, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off64_t offset) {
    static auto real = real::get<real::Pwrite64Fn>("pwrite64");
    bool handled = false;
    ssize_t done = modelWrite(fd, data, count, offset, handled);
    if (handled) {
        return done;
    }
    size_t allowed = count;
    if (clampToDevice(fd, count, offset, allowed) < 0) {
        return -1;
    }
    return real(fd, data, allowed, offset);
}

// ---- mappings ----

// mmap and mmap64: a device's driver may refuse a mapping that the file would allow.
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    static auto real = real::get<real::MmapFn>("mmap");
    emu::DeviceModel* model = fd >= 0 ? emu::fdtable::get(fd) : nullptr;
    if (model != nullptr && !model->mapFits(fd, length, offset)) {
        return MAP_FAILED;
    }
    return real(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
    static auto real = real::get<real::Mmap64Fn>("mmap64");
    emu::DeviceModel* model = fd >= 0 ? emu::fdtable::get(fd) : nullptr;
    if (model != nullptr && !model->mapFits(fd, length, offset)) {
        return MAP_FAILED;
    }
    return real(address, length, protection, flags, fd, offset);
}

// ---- device requests ----

// ioctl and its time64 form (32-bit targets with 64-bit time_t).
#define READER_IOCTL_WRAPPER(symbol)                           \
    int symbol(int fd, unsigned long request, ...) {           \
        static auto real = real::get<real::IoctlFn>(#symbol);  \
        va_list ap;                                            \
        va_start(ap, request);                                 \
        unsigned long arg = va_arg(ap, unsigned long);         \
        va_end(ap);                                            \
        bool handled = false;                                  \
        int result = deviceRequest(fd, request, arg, handled); \
        return handled ? result : real(fd, request, arg);      \
    }
READER_IOCTL_WRAPPER(ioctl)
READER_IOCTL_WRAPPER(__ioctl_time64)
#undef READER_IOCTL_WRAPPER

// ---- shell commands ----

// A shell command of the program: the power may go just before it runs.
static void shellCommandStarts() {
    emu::Faults::refresh(root());
    long cut = emu::Faults::current().powerCutAt("command");
    if (emu::Faults::count("command") == cut) {
        emu::cutPower(root());
    }
}

// The program's runs of each program its shell commands name, for "command ... at K" faults.
static long countRun(const std::string& program) {
    return emu::Faults::count("run " + program);
}

int system(const char* command) {
    static auto real = real::get<int (*)(const char*)>("system");
    if (root().empty() || command == nullptr) {
        return real(command);
    }
    shellCommandStarts();
    return emu::runShell(emu::rewriteCommand(command, emu::Faults::current(), countRun));
}

FILE* popen(const char* command, const char* mode) {
    static auto real = real::get<FILE* (*)(const char*, const char*)>("popen");
    if (root().empty() || command == nullptr) {
        return real(command, mode);
    }
    shellCommandStarts();
    return emu::openShellPipe(emu::rewriteCommand(command, emu::Faults::current(), countRun), mode);
}

int pclose(FILE* stream) {
    static auto real = real::get<int (*)(FILE*)>("pclose");
    int status = emu::closeShellPipe(stream);
    return status == -2 ? real(stream) : status;
}

}  // extern "C"
