/* Host services of the command layer. Each slot operation calls the function that the host
 * installed in its slot of g_funcTab (same parameters, same result) or, for an empty slot, its
 * built-in default. cm_log, cm_open_WRONLY, cm_write and cm_close have no slot. */
#ifndef LUMUSBDLL_CALLBACK_H
#define LUMUSBDLL_CALLBACK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by cm_FskFileGetFileInfo and meaningful only when that returned 0. */
typedef struct FskFileInfo {
    /* Bytes in a file; the default sets 0 for a directory. */
    long long size;
    unsigned int kind; /* 1 file, 2 directory */
    /* The default sets all three reserved fields to 0. */
    unsigned int reserved1;
    unsigned int reserved2;
    unsigned int reserved3;
} FskFileInfo;

/* Obtained from cm_ebookGetPartInfo and released with cm_ebookFreePartInfo, so that allocation and
   release stay on the same side. */
typedef struct nblsdm_list {
    unsigned int words[5];
} nblsdm_list;

/* Indices into g_funcTab. The host installs functions by number, so renumbering an entry would
   call a function through the wrong signature. The numbers 18 and 20 are left out, and no service
   here reads those slots. */
enum {
    kSlotFskMemPtrAlloc = 0,
    kSlotFskMemSet = 1,
    kSlotFskEnvironmentApply = 2,
    kSlotFskStrCopy = 3,
    kSlotFskMemPtrDispose = 4,
    kSlotFskStrLen = 5,
    kSlotFskMemCopy = 6,
    kSlotFskMemCompare = 7,
    kSlotFskMemPtrNewClear = 8,
    kSlotFskStrCat = 9,
    kSlotFskFileOpen = 10,
    kSlotFskFileWrite = 11,
    kSlotFskFileRead = 12,
    kSlotFskFileClose = 13,
    kSlotFskFileGetFileInfo = 14,
    kSlotFskFileDelete = 15,
    kSlotGetMcWatchEvent = 16,
    kSlotGetMediaFreeSize = 17,
    kSlotEBookUSBHttpGetHTTPRequest = 19,
    kSlotebookFreePartInfo = 21,
    kSlotebookGetPartInfo = 22,
    kSlotusbCallBeginEnd = 23,
    kSlotFskStrCompare = 24,
    kSlotebookGetMtdDevNum = 25,
    kSlotusbCallConnect = 26,
    kSlotEBookUSBHttpSendHTTPResponse = 27,
    kSlotFreeEBookUSBHttpSendHTTPResponse = 28,
    kSlotusbCallSetTime = 29,
    kSlotUSB_PasswordCheckFunc = 30,
    kSlotdeviceLockSet = 31,
    kSlotaWaitUntilSec = 32,
    kSlotsystem = 33,
    kSlotcheck_signature = 34,
    kSlotcheck_sum = 35,
    kSlotisDeviceLocked = 36,
    kSlotUSB_GetKeoDeviceidFunc = 37,
    kSlotUSB_ReqKeoFactoryinitializeFunc = 38,
    kSlotFskStrNCopy = 39,
    kSlotFskStrNumToHex = 40,
    kSlotFskMemPtrCalloc = 41,
    kSlotFskFileCreateDirectory = 42,
    kSlotFskFileCreate = 43,
    /* The last index of the 45-entry table; a further slot needs a larger LUMUSB_FUNC_TAB_SIZE. */
    kSlotmsc_SetMountOrMassStorage = 44
};

void* cm_FskMemPtrAlloc(unsigned long size);
/* An installed function receives the value as an unsigned byte. */
void cm_FskMemSet(void* block, char value, unsigned long length);
int cm_FskEnvironmentApply(char* text);
void cm_FskStrCopy(char* destination, const char* source);
/* The default returns 0 and accepts null, as free does. */
int cm_FskMemPtrDispose(void* block);
int cm_FskStrLen(const char* text);
void cm_FskMemCopy(void* destination, const void* source, unsigned long length);
/* The default returns -1, 0 or 1, ordered by the first differing byte. */
int cm_FskMemCompare(const void* first, const void* second, unsigned long length);
/* 0 with a zeroed block in out, or -1 from the default when no memory is available. */
int cm_FskMemPtrNewClear(unsigned long size, unsigned char** out);
void cm_FskStrCat(char* destination, const char* source);
/* permission 0 reads an existing file, 1 creates or truncates one for writing. */
int cm_FskFileOpen(const char* path, unsigned long permission, void** out);
int cm_FskFileWrite(void* handle, unsigned long size, const void* data, unsigned long* written);
/* The default returns -7 for a null handle; otherwise 0, with the count of bytes moved in read. */
int cm_FskFileRead(void* handle, unsigned long size, void* buffer, unsigned long* read);
int cm_FskFileClose(void* handle);
/* The default returns 0, -7 for a null path or -5 if nothing could be opened. */
int cm_FskFileGetFileInfo(const char* path, FskFileInfo* info);
int cm_FskFileDelete(const char* path);
int cm_GetMcWatchEvent(long long* event);
int cm_GetMediaFreeSize(unsigned long medium, long long* freeSize);
/* A null block with length 0 means that there is no request. The default's block comes from malloc
   and belongs to the caller. */
void cm_EBookUSBHttpGetHTTPRequest(unsigned char** block, unsigned long* length,
                                   unsigned char* first, unsigned char* second);
void cm_ebookFreePartInfo(nblsdm_list* record);
int cm_ebookGetPartInfo(nblsdm_list** out, char* name);
int cm_usbCallBeginEnd(unsigned long value);
int cm_FskStrCompare(const char* first, const char* second);
/* The device buffer must have room for the name and its NUL, since no size is passed. */
int cm_ebookGetMtdDevNum(char* device, char* label);
int cm_usbCallConnect(unsigned long value);
/* Release the block with cm_FreeEBookUSBHttpSendHTTPResponse. */
void cm_EBookUSBHttpSendHTTPResponse(unsigned char** block, unsigned long* length,
                                     unsigned char* response, unsigned long responseLength);
void cm_FreeEBookUSBHttpSendHTTPResponse(unsigned char* block);
int cm_usbCallSetTime(long long time, long value);
/* Nonzero when the passcode is accepted. */
int cm_USB_PasswordCheckFunc(char* passcode);
void cm_deviceLockSet(long value);
void cm_aWaitUntilSec(long value);
int cm_system(const char* command);
int cm_check_signature(char* first, unsigned char* second);
int cm_check_sum(char* first, char* second);
int cm_isDeviceLocked(void);
/* The default writes exactly 8 bytes to id. */
int cm_USB_GetKeoDeviceidFunc(unsigned char* id);
int cm_USB_ReqKeoFactoryinitializeFunc(void);
/* Writes at most limit bytes, and a NUL only if the source ends within them. */
void cm_FskStrNCopy(char* destination, const char* source, unsigned long limit);
void cm_FskStrNumToHex(unsigned long number, char* text, unsigned long size);
long cm_FskMemPtrCalloc(unsigned long size);
int cm_FskFileCreateDirectory(const char* path);
int cm_FskFileCreate(const char* path);
int cm_msc_SetMountOrMassStorage(int mode);

void cm_log(const char* format, long a, long b, long c, long d);
/* Returns a descriptor for cm_write and cm_close, or -1 on failure. */
int cm_open_WRONLY(char* path, int mode);
long cm_write(int fd, const void* data, unsigned long length);
int cm_close(int fd);

#ifdef __cplusplus
}
#endif

#endif
