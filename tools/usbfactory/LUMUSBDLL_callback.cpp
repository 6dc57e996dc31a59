/*
 * Routes each service call to the function the host installed in its slot of g_funcTab, or runs a
 * built-in default if the slot is empty. The slot is looked up on every call, so a host may fill
 * or empty it at any time between calls. Defaults range from real work on the C library and file
 * system to fixed answers that merely report 0. Services that hand over a resource have a
 * counterpart that releases it, and a host should replace such a group together.
 */
#include "LUMUSBDLL_callback.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LUMUSBDLL.h"
#include "deployment_settings.h"

namespace {

// 13312 bytes, the size of each block made by newPatternBlock and the limit up to which copyText
// writes.
const unsigned long kHttpBlockSize = 0x3400;
const long long kMarkerValue = 0x12345678;

// Alternation of the HTTP request default: 0 no request, 1 a request block.
int flag = 0;

struct MtdName {
    const char* device;
    const char* label;
};
// The entry with a null device ends the search loop, so new entries go before it.
const MtdName tab[] = {{"mtd9", "Data"}, {nullptr, nullptr}};

// The function installed in a slot, read afresh on every call; null when the slot is empty.
template <typename Function>
Function installed(int slot) {
    // The table stores untyped pointers and nothing checks the cast, so the type named by the
    // caller must match the host function's real signature.
    return reinterpret_cast<Function>(g_funcTab[slot]);
}

// Returns a malloc'd block that the caller owns, or null. Its bytes count from 0 to 255 and start
// over, so block[256] is 0 again.
unsigned char* newPatternBlock() {
    unsigned char* block = static_cast<unsigned char*>(std::malloc(kHttpBlockSize));
    if (block != nullptr) {
        for (unsigned long i = 0; i < kHttpBlockSize; ++i) {
            block[i] = static_cast<unsigned char>(i);
        }
    }
    return block;
}

// Copies up to the NUL without writing one and returns the offset after the last byte, so calls
// can be chained: "GET" at 0 returns 3. A null text leaves the offset unchanged, and text reaching
// the end of the block is cut off.
unsigned long copyText(unsigned char* block, unsigned long at, const unsigned char* text) {
    for (; text != nullptr && *text != '\0' && at < kHttpBlockSize; ++text) {
        block[at++] = *text;
    }
    return at;
}

}  // namespace

extern "C" {

// Blocks go back through cm_FskMemPtrDispose. A host that replaces only one of the two would mix
// its own allocator with malloc and free.
void* cm_FskMemPtrAlloc(unsigned long size) {
    if (auto f = installed<void* (*)(unsigned long)>(kSlotFskMemPtrAlloc)) {
        return f(size);
    }
    return std::malloc(size);
}

void cm_FskMemSet(void* block, char value, unsigned long length) {
    if (auto f = installed<void (*)(void*, unsigned char, unsigned long)>(kSlotFskMemSet)) {
        f(block, static_cast<unsigned char>(value), length);
        return;
    }
    char* bytes = static_cast<char*>(block);
    for (unsigned long i = 0; i < length; ++i) {
        bytes[i] = value;
    }
}

// By default the text stays as it is and 0 is returned.
int cm_FskEnvironmentApply(char* text) {
    if (auto f = installed<int (*)(char*)>(kSlotFskEnvironmentApply)) {
        return f(text);
    }
    return 0;
}

void cm_FskStrCopy(char* destination, const char* source) {
    if (auto f = installed<void (*)(char*, const char*)>(kSlotFskStrCopy)) {
        f(destination, source);
        return;
    }
    // The operation copies the whole text; the caller provides the room, as for strcpy.
    std::strcpy(destination, source);  // NOLINT(clang-analyzer-security.insecureAPI.strcpy)
}

int cm_FskMemPtrDispose(void* block) {
    if (auto f = installed<int (*)(void*)>(kSlotFskMemPtrDispose)) {
        return f(block);
    }
    std::free(block);
    return 0;
}

// The default needs a non-null, terminated text, as strlen does.
int cm_FskStrLen(const char* text) {
    if (auto f = installed<int (*)(const char*)>(kSlotFskStrLen)) {
        return f(text);
    }
    return static_cast<int>(std::strlen(text));
}

// The default copies upwards byte by byte, so the ranges should not overlap with the destination
// above the source: moving 3 bytes of "abcd" up by one gives "aaaa".
void cm_FskMemCopy(void* destination, const void* source, unsigned long length) {
    if (auto f = installed<void (*)(void*, const void*, unsigned long)>(kSlotFskMemCopy)) {
        f(destination, source, length);
        return;
    }
    unsigned char* to = static_cast<unsigned char*>(destination);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    for (unsigned long i = 0; i < length; ++i) {
        to[i] = from[i];
    }
}

int cm_FskMemCompare(const void* first, const void* second, unsigned long length) {
    if (auto f = installed<int (*)(const void*, const void*, unsigned long)>(kSlotFskMemCompare)) {
        return f(first, second, length);
    }
    // Compared as unsigned bytes, so 0x80 ranks above 0x7F whatever the sign of char. The first
    // difference decides, and a length of 0 counts as equal.
    const unsigned char* a = static_cast<const unsigned char*>(first);
    const unsigned char* b = static_cast<const unsigned char*>(second);
    for (unsigned long i = 0; i < length; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

int cm_FskMemPtrNewClear(unsigned long size, unsigned char** out) {
    if (auto f = installed<int (*)(unsigned long, unsigned char**)>(kSlotFskMemPtrNewClear)) {
        return f(size, out);
    }
    // Goes through the two service calls instead of calloc, so a host that installed only an
    // allocator or only a fill function still has it used here.
    void* block = cm_FskMemPtrAlloc(size);
    if (block == nullptr) {
        // The caller's pointer is left untouched on failure, so the result must be tested first.
        return -1;
    }
    cm_FskMemSet(block, 0, size);
    *out = static_cast<unsigned char*>(block);
    return 0;
}

void cm_FskStrCat(char* destination, const char* source) {
    if (auto f = installed<void (*)(char*, const char*)>(kSlotFskStrCat)) {
        f(destination, source);
        return;
    }
    // The operation appends the whole text; the caller provides the room, as for strcat.
    std::strcat(destination, source);  // NOLINT(clang-analyzer-security.insecureAPI.strcpy)
}

int cm_FskFileOpen(const char* path, unsigned long permission, void** out) {
    if (auto f = installed<int (*)(const char*, unsigned long, void**)>(kSlotFskFileOpen)) {
        return f(path, permission, out);
    }
    // A permission other than 0 or 1 leaves the mode null and ends in -5, just like a null path or
    // a failed fopen.
    const char* mode = permission == 0 ? "rb" : permission == 1 ? "wb" : nullptr;
    FILE* file = mode != nullptr && path != nullptr ? std::fopen(path, mode) : nullptr;
    if (file == nullptr) {
        return -5;
    }
    *out = file;
    return 0;
}

// The default treats the handle as the FILE* made by cm_FskFileOpen, so the open, read, write and
// close slots should be filled or left empty as a group.
int cm_FskFileWrite(void* handle, unsigned long size, const void* data, unsigned long* written) {
    if (auto f = installed<int (*)(void*, unsigned long, const void*, unsigned long*)>(
            kSlotFskFileWrite)) {
        return f(handle, size, data, written);
    }
    if (handle == nullptr) {
        return -7;
    }
    *written = std::fwrite(data, 1, size, static_cast<FILE*>(handle));
    // A short write also returns 0; the caller finds it by comparing the written count with size.
    return 0;
}

int cm_FskFileRead(void* handle, unsigned long size, void* buffer, unsigned long* read) {
    if (auto f =
            installed<int (*)(void*, unsigned long, void*, unsigned long*)>(kSlotFskFileRead)) {
        return f(handle, size, buffer, read);
    }
    if (handle == nullptr) {
        return -7;
    }
    *read = std::fread(buffer, 1, size, static_cast<FILE*>(handle));
    // End of file is no error here: with 3 bytes left and a size of 10, the count is 3 and the
    // result 0.
    return 0;
}

int cm_FskFileClose(void* handle) {
    if (auto f = installed<int (*)(void*)>(kSlotFskFileClose)) {
        return f(handle);
    }
    if (handle == nullptr) {
        return -7;
    }
    // Flushes buffered output and ends the handle's life; it must not be used again.
    std::fclose(static_cast<FILE*>(handle));
    return 0;
}

// Tries the path as a file first and as a directory second. A null path gives -7 and a path that
// is neither gives -5, with info unchanged in both cases.
int cm_FskFileGetFileInfo(const char* path, FskFileInfo* info) {
    if (auto f = installed<int (*)(const char*, FskFileInfo*)>(kSlotFskFileGetFileInfo)) {
        return f(path, info);
    }
    if (path == nullptr) {
        return -7;
    }
    // A directory opens as a file on Linux too; it is told apart by its status.
    FILE* file = std::fopen(path, "rb");
    struct stat status;
    if (file != nullptr && fstat(fileno(file), &status) == 0 && !S_ISDIR(status.st_mode)) {
        // The offset at the end of the file is its size. The off_t variants are used since a long
        // may be too narrow for big files.
        fseeko(file, 0, SEEK_END);
        info->size = static_cast<long long>(ftello(file));
        info->kind = 1;
        info->reserved1 = info->reserved2 = info->reserved3 = 0;
        std::fclose(file);
        return 0;
    }
    // Still open here if the path is a directory or fstat failed; it has to be closed before the
    // second attempt.
    if (file != nullptr) {
        std::fclose(file);
    }
    DIR* directory = opendir(path);
    if (directory != nullptr) {
        info->size = 0;
        info->kind = 2;
        info->reserved1 = info->reserved2 = info->reserved3 = 0;
        closedir(directory);
        return 0;
    }
    return -5;
}

int cm_FskFileDelete(const char* path) {
    if (auto f = installed<int (*)(const char*)>(kSlotFskFileDelete)) {
        return f(path);
    }
    // On Linux remove also deletes an empty directory. A null path and a failed removal give the
    // same -5.
    return path != nullptr && std::remove(path) == 0 ? 0 : -5;
}

// Without a host function the caller gets a fixed marker value and a result of 0, not a real
// event.
int cm_GetMcWatchEvent(long long* event) {
    if (auto f = installed<int (*)(long long*)>(kSlotGetMcWatchEvent)) {
        return f(event);
    }
    *event = kMarkerValue;
    return 0;
}

// The default ignores the medium and reports the fixed marker instead of a measured size.
int cm_GetMediaFreeSize(unsigned long medium, long long* freeSize) {
    if (auto f = installed<int (*)(unsigned long, long long*)>(kSlotGetMediaFreeSize)) {
        return f(medium, freeSize);
    }
    *freeSize = kMarkerValue;
    return 0;
}

void cm_EBookUSBHttpGetHTTPRequest(unsigned char** block, unsigned long* length,
                                   unsigned char* first, unsigned char* second) {
    if (auto f =
            installed<void (*)(unsigned char**, unsigned long*, unsigned char*, unsigned char*)>(
                kSlotEBookUSBHttpGetHTTPRequest)) {
        f(block, length, first, second);
        return;
    }
    unsigned char* request = nullptr;
    unsigned long size = 0;
    // The flag starts at 0, so the first default call yields no request (null and 0), the second a
    // block, the third none again.
    if (flag == 1) {
        request = newPatternBlock();
        if (request != nullptr) {
            // The inner call runs first and its return value is where the second text starts. "AB"
            // and "CD" fill offsets 0 to 3; no NUL follows, so offset 4 still holds the pattern
            // byte 4.
            copyText(request, copyText(request, 0, first), second);
            size = kHttpBlockSize;
        }
    }
    // Flips even if the allocation failed, so the alternation stays in step with the number of
    // calls.
    flag = 1 - flag;
    *block = request;
    *length = size;
}

void cm_ebookFreePartInfo(nblsdm_list* record) {
    if (auto f = installed<void (*)(nblsdm_list*)>(kSlotebookFreePartInfo)) {
        f(record);
        return;
    }
    // Matches the malloc in cm_ebookGetPartInfo; a null record is accepted by free.
    std::free(record);
}

int cm_ebookGetPartInfo(nblsdm_list** out, char* name) {
    if (auto f = installed<int (*)(nblsdm_list**, char*)>(kSlotebookGetPartInfo)) {
        return f(out, name);
    }
    nblsdm_list* record = static_cast<nblsdm_list*>(std::malloc(sizeof(nblsdm_list)));
    *out = record;
    // The output was stored before this test, so a failed allocation leaves the caller with null
    // and not a stale pointer.
    if (record == nullptr) {
        return -1;
    }
    record->words[1] = 1;
    record->words[2] = 2;
    record->words[3] = 3;
    return 0;
}

int cm_usbCallBeginEnd(unsigned long value) {
    if (auto f = installed<int (*)(unsigned long)>(kSlotusbCallBeginEnd)) {
        return f(value);
    }
    return 0;
}

int cm_FskStrCompare(const char* first, const char* second) {
    if (auto f = installed<int (*)(const char*, const char*)>(kSlotFskStrCompare)) {
        return f(first, second);
    }
    return std::strcmp(first, second);
}

int cm_ebookGetMtdDevNum(char* device, char* label) {
    if (auto f = installed<int (*)(char*, char*)>(kSlotebookGetMtdDevNum)) {
        return f(device, label);
    }
    for (const MtdName* entry = tab; entry->device != nullptr; ++entry) {
        // "Data" yields "mtd9", which takes 5 bytes with its NUL. An unknown or null label leaves
        // the device buffer as it was and still returns 0, so a caller that must notice this
        // should preset the buffer.
        if (label != nullptr && std::strcmp(entry->label, label) == 0) {
            // A device name of the built-in table ("mtd9"); the caller's buffer holds it.
            // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
            std::strcpy(device, entry->device);
            break;
        }
    }
    return 0;
}

int cm_usbCallConnect(unsigned long value) {
    if (auto f = installed<int (*)(unsigned long)>(kSlotusbCallConnect)) {
        return f(value);
    }
    return 0;
}

void cm_EBookUSBHttpSendHTTPResponse(unsigned char** block, unsigned long* length,
                                     unsigned char* response, unsigned long responseLength) {
    if (auto f =
            installed<void (*)(unsigned char**, unsigned long*, unsigned char*, unsigned long)>(
                kSlotEBookUSBHttpSendHTTPResponse)) {
        f(block, length, response, responseLength);
        return;
    }
    // The default ignores the response and returns a fresh pattern block, which the caller gives
    // back through cm_FreeEBookUSBHttpSendHTTPResponse. If allocation fails, the block is null and
    // the length 0.
    unsigned char* test = newPatternBlock();
    *block = test;
    *length = test != nullptr ? kHttpBlockSize : 0;
}

void cm_FreeEBookUSBHttpSendHTTPResponse(unsigned char* block) {
    if (auto f = installed<void (*)(unsigned char*)>(kSlotFreeEBookUSBHttpSendHTTPResponse)) {
        f(block);
        return;
    }
    std::free(block);
}

int cm_usbCallSetTime(long long time, long value) {
    if (auto f = installed<int (*)(long long, long)>(kSlotusbCallSetTime)) {
        return f(time, value);
    }
    return 0;
}

int cm_USB_PasswordCheckFunc(char* passcode) {
    if (auto f = installed<int (*)(char*)>(kSlotUSB_PasswordCheckFunc)) {
        return f(passcode);
    }
    // The default compares with the passcode from the deployment settings, case-sensitively and
    // over the full text. A null passcode is refused.
    return passcode != nullptr && std::strcmp(passcode, READER_UNLOCK_PASSCODE) == 0 ? 1 : 0;
}

void cm_deviceLockSet(long value) {
    if (auto f = installed<void (*)(long)>(kSlotdeviceLockSet)) {
        f(value);
    }
}

// Returns at once if no host function is installed, so callers get no delay by default.
void cm_aWaitUntilSec(long value) {
    if (auto f = installed<void (*)(long)>(kSlotaWaitUntilSec)) {
        f(value);
    }
}

int cm_system(const char* command) {
    if (auto f = installed<int (*)(const char*)>(kSlotsystem)) {
        return f(command);
    }
    // The default only prints the command and does not run it. The substitute text is needed
    // because a null argument for %s is undefined.
    std::fprintf(stderr, " #### %s\n", command != nullptr ? command : "(null)");
    return 0;
}

int cm_check_signature(char* first, unsigned char* second) {
    if (auto f = installed<int (*)(char*, unsigned char*)>(kSlotcheck_signature)) {
        return f(first, second);
    }
    return 0;
}

int cm_check_sum(char* first, char* second) {
    if (auto f = installed<int (*)(char*, char*)>(kSlotcheck_sum)) {
        return f(first, second);
    }
    return 0;
}

int cm_isDeviceLocked(void) {
    if (auto f = installed<int (*)()>(kSlotisDeviceLocked)) {
        return f();
    }
    // A constant, unrelated to cm_deviceLockSet, whose default stores nothing.
    return 0;
}

int cm_USB_GetKeoDeviceidFunc(unsigned char* id) {
    if (auto f = installed<int (*)(unsigned char*)>(kSlotUSB_GetKeoDeviceidFunc)) {
        return f(id);
    }
    // The default ID is seven zero bytes followed by 1, so the buffer must hold at least 8 bytes.
    cm_FskMemSet(id, 0, 8);
    id[7] = 1;
    return 0;
}

int cm_USB_ReqKeoFactoryinitializeFunc(void) {
    if (auto f = installed<int (*)()>(kSlotUSB_ReqKeoFactoryinitializeFunc)) {
        return f();
    }
    return 0;
}

void cm_FskStrNCopy(char* destination, const char* source, unsigned long limit) {
    if (auto f = installed<void (*)(char*, const char*, unsigned long)>(kSlotFskStrNCopy)) {
        f(destination, source, limit);
        return;
    }
    // Stops after copying the NUL and, unlike strncpy, does not pad the rest. If the source has
    // limit or more characters, no NUL is written: "abc" is terminated with limit 4 but not with
    // limit 3.
    for (unsigned long i = 0; i < limit; ++i) {
        destination[i] = source[i];
        if (source[i] == '\0') {
            break;
        }
    }
}

void cm_FskStrNumToHex(unsigned long number, char* text, unsigned long size) {
    if (auto f = installed<void (*)(unsigned long, char*, unsigned long)>(kSlotFskStrNumToHex)) {
        f(number, text, size);
        return;
    }
    // "0" and its NUL, within the size the caller gave.
    if (size >= 2) {
        text[0] = '0';
        text[1] = '\0';
    } else if (size == 1) {
        // Only the terminator fits, which still leaves a valid empty text; a size of 0 writes
        // nothing.
        text[0] = '\0';
    }
}

// The default allocates nothing and returns 0, so callers must be ready for that value.
long cm_FskMemPtrCalloc(unsigned long size) {
    if (auto f = installed<long (*)(unsigned long)>(kSlotFskMemPtrCalloc)) {
        return f(size);
    }
    return 0;
}

// The default creates nothing on disk, yet returns 0.
int cm_FskFileCreateDirectory(const char* path) {
    if (auto f = installed<int (*)(const char*)>(kSlotFskFileCreateDirectory)) {
        return f(path);
    }
    return 0;
}

// As with directories, a result of 0 from the default does not mean that the file exists.
int cm_FskFileCreate(const char* path) {
    if (auto f = installed<int (*)(const char*)>(kSlotFskFileCreate)) {
        return f(path);
    }
    return 0;
}

int cm_msc_SetMountOrMassStorage(int mode) {
    if (auto f = installed<int (*)(int)>(kSlotmsc_SetMountOrMassStorage)) {
        return f(mode);
    }
    return 0;
}

// The format comes from the embedding host, as printf's does from its caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void cm_log(const char* format, long a, long b, long c, long d) {
    // All four values are passed whatever the format uses; surplus ones are ignored, but each
    // conversion must be for a long, such as %ld.
    std::fprintf(stderr, format, a, b, c, d);
}
#pragma GCC diagnostic pop

int cm_open_WRONLY(char* path, int mode) {
    // There is no O_TRUNC: writing 3 bytes over a 10-byte file keeps its last 7. The mode matters
    // only when the file is created, and the umask still applies to it.
    return open(path, O_WRONLY | O_CREAT, static_cast<mode_t>(mode));
}

long cm_write(int fd, const void* data, unsigned long length) {
    // May be less than length after a partial write, or -1 on error.
    return static_cast<long>(write(fd, data, length));
}

int cm_close(int fd) {
    return close(fd);
}

}  // extern "C"
