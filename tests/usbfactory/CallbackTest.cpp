/*
 * Checks the cm_ calls of the USB library, both with their default behaviour and with functions of
 * the test's own installed in the callback table. setCallbackFuncTab puts a function in a slot,
 * the matching cm_ call then goes to it, and a null slot brings the default back. The table is
 * global to the process, so the fixture empties it around each test. The installed functions leave
 * their traces in file-level variables, which a test that counts calls resets first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LUMUSBDLL.h"
#include "LUMUSBDLL_callback.h"
#include "TempDir.h"
#include "deployment_settings.h"

namespace {

// Empties the table before and after each test, so that no pointer to a test function outlives the
// test that installed it. gtest builds a new fixture per test, hence a new directory too. The
// check in SetUp is fatal and skips the test body: with an empty dir the paths below would start
// at the file system's root.
class UsbCallback : public testing::Test {
  protected:
    void SetUp() override {
        initCallbackFuncTab();
        ASSERT_FALSE(temp_.path().empty());
        dir = temp_.path();
    }
    void TearDown() override { initCallbackFuncTab(); }

    TempDir temp_{"usbcallback"};
    std::string dir;
};

// Records of the installed test functions.
int g_calls = 0;
unsigned long g_lastSize = 0;
unsigned char g_lastByte = 0;

// Shares g_calls with memSetByHost, so one allocation and one clear count as 2. The block is
// static and 64 bytes long whatever size is asked: callers must stay within that and must not free
// it.
void* allocFromHost(unsigned long size) {
    ++g_calls;
    g_lastSize = size;
    static unsigned char block[64];
    return block;
}
// Plays a host that has run out of memory.
void* allocNothing(unsigned long) {
    return nullptr;
}
// Writes nothing to the memory, so bytes left unchanged prove that this function ran in place of
// the default.
void memSetByHost(void*, unsigned char value, unsigned long) {
    ++g_calls;
    g_lastByte = value;
}
int strLenIsSeven(const char*) {
    return 7;
}
// 42 is neither the 1 nor the 0 of the default check, so it can only have come from here.
int passcodeAlwaysAccepted(char*) {
    return 42;
}

// The table stores void pointers, and a function pointer does not convert to one without a cast.
template <typename Function>
void* address(Function f) {
    return reinterpret_cast<void*>(f);
}

// The valid slots are 0 to 44, tested at both edges and one step beyond each.
TEST_F(UsbCallback, SlotRangeIsChecked) {
    EXPECT_EQ(-1, setCallbackFuncTab(-1, address(&strLenIsSeven)));
    EXPECT_EQ(-1, setCallbackFuncTab(45, address(&strLenIsSeven)));
    // A refused call must not have written to any slot.
    for (void* slot : g_funcTab) {
        EXPECT_EQ(nullptr, slot);
    }
    EXPECT_EQ(0, setCallbackFuncTab(0, address(&allocFromHost)));
    EXPECT_EQ(0, setCallbackFuncTab(44, address(&strLenIsSeven)));
    EXPECT_EQ(address(&allocFromHost), g_funcTab[0]);
    EXPECT_EQ(address(&strLenIsSeven), g_funcTab[44]);
}

TEST_F(UsbCallback, InstalledFunctionReplacesTheDefaultAndIsReadAfreshEachCall) {
    EXPECT_EQ(3, cm_FskStrLen("abc"));
    ASSERT_EQ(0, setCallbackFuncTab(kSlotFskStrLen, address(&strLenIsSeven)));
    EXPECT_EQ(7, cm_FskStrLen("abc"));
    // Installing null is accepted and restores the default, so the length goes from 3 to 7 and
    // back to 3.
    ASSERT_EQ(0, setCallbackFuncTab(kSlotFskStrLen, nullptr));
    EXPECT_EQ(3, cm_FskStrLen("abc"));
}

TEST_F(UsbCallback, InitEmptiesEverySlotAndTheOpenTable) {
    for (int slot = 0; slot < LUMUSB_FUNC_TAB_SIZE; ++slot) {
        setCallbackFuncTab(slot, address(&strLenIsSeven));
    }
    // Entries other than zero are needed here, or the check after the reset would pass without any
    // clearing.
    g_tab_open[0] = g_tab_open[1] = g_tab_open[2] = 9;
    initCallbackFuncTab();
    for (void* slot : g_funcTab) {
        EXPECT_EQ(nullptr, slot);
    }
    for (unsigned int entry : g_tab_open) {
        EXPECT_EQ(0u, entry);
    }
    EXPECT_EQ(3, cm_FskStrLen("abc"));
}

TEST_F(UsbCallback, InitCLUMUSBCommandManager2EmptiesTheTable) {
    setCallbackFuncTab(kSlotUSB_PasswordCheckFunc, address(&passcodeAlwaysAccepted));
    char wrong[] = "nope";
    EXPECT_EQ(42, cm_USB_PasswordCheckFunc(wrong));
    // The same wrong passcode gives 42 before this call and 0 after it, which shows that the
    // installed function is gone.
    initCLUMUSBCommandManager2();
    EXPECT_EQ(0, cm_USB_PasswordCheckFunc(wrong));
    deleteCLUMUSBCommandManager2();
}

TEST_F(UsbCallback, NewClearAllocatesAndClearsThroughSlotsZeroAndOne) {
    unsigned char* out = nullptr;
    ASSERT_EQ(0, cm_FskMemPtrNewClear(16, &out));
    ASSERT_NE(nullptr, out);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(0, out[i]);
    }
    // The default block comes from the C heap, so the test releases it with free.
    std::free(out);

    g_calls = 0;
    setCallbackFuncTab(kSlotFskMemPtrAlloc, address(&allocFromHost));
    setCallbackFuncTab(kSlotFskMemSet, address(&memSetByHost));
    out = nullptr;
    ASSERT_EQ(0, cm_FskMemPtrNewClear(24, &out));
    // One allocation plus one clear, both through the installed functions.
    EXPECT_EQ(2, g_calls);
    EXPECT_EQ(24u, g_lastSize);
    EXPECT_NE(nullptr, out);

    setCallbackFuncTab(kSlotFskMemPtrAlloc, address(&allocNothing));
    // The address of sentinel stands in for an earlier pointer: a failed allocation must return -1
    // and leave the caller's pointer as it was.
    unsigned char sentinel = 0;
    out = &sentinel;
    EXPECT_EQ(-1, cm_FskMemPtrNewClear(8, &out));
    EXPECT_EQ(&sentinel, out);
}

TEST_F(UsbCallback, MemSetHandsAnInstalledFunctionAnUnsignedByte) {
    setCallbackFuncTab(kSlotFskMemSet, address(&memSetByHost));
    unsigned char block[4] = {};
    // Where char is signed, 0xF0 is passed as -16; the installed function must still receive 240.
    cm_FskMemSet(block, static_cast<char>(0xF0), 4);
    EXPECT_EQ(0xF0, g_lastByte);
    EXPECT_EQ(0, block[0]);
    setCallbackFuncTab(kSlotFskMemSet, nullptr);
    // Only three of the four bytes are set, so the last one shows that the length is kept.
    cm_FskMemSet(block, static_cast<char>(0xF0), 3);
    EXPECT_EQ(0xF0, block[2]);
    EXPECT_EQ(0, block[3]);
}

TEST_F(UsbCallback, MemCompareIsUnsignedAndPositional) {
    struct Case {
        const char* a;
        const char* b;
        unsigned long length;
        int expected;
    };
    // The result is exactly 1, 0 or -1. Bytes compare as unsigned: 0x80 is 128 and beats 0x7f,
    // while as a signed char it would be -128 and lose. The first difference decides, so 1 against
    // 2 gives -1 although z is greater than a. The last literal is split because a hex escape
    // would otherwise take in the letters aa as digits.
    const Case cases[] = {
        {"abc\x80", "abc\x7f", 4, 1},
        {"abc\x7f", "abc\x80", 4, -1},
        {"abcd", "abcd", 4, 0},
        {"abcX", "abcY", 3, 0},
        {"x", "y", 0, 0},
        {"\x01zz",
         "\x02"
         "aa",
         3, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, cm_FskMemCompare(c.a, c.b, c.length)) << c.a << " " << c.b;
    }
}

TEST_F(UsbCallback, StrNCopyStopsAtTheLimitOrAfterTheNul) {
    char out[8];
    std::memset(out, '#', sizeof out);
    // Three characters fill the limit, so no terminator is written and the # after them stays.
    cm_FskStrNCopy(out, "abcdef", 3);
    EXPECT_EQ(std::string("abc#####"), std::string(out, 8));
    std::memset(out, '#', sizeof out);
    cm_FskStrNCopy(out, "ab", 6);
    // Copying ends after the terminator without padding up to 6 as strncpy would. The explicit
    // length of 8 keeps the null byte inside the compared string.
    EXPECT_EQ(std::string("ab\0#####", 8), std::string(out, 8));
}

TEST_F(UsbCallback, StringDefaults) {
    char text[16] = "";
    cm_FskStrCopy(text, "key");
    cm_FskStrCat(text, "/data");
    EXPECT_STREQ("key/data", text);
    EXPECT_EQ(8, cm_FskStrLen(text));
    EXPECT_EQ(0, cm_FskStrCompare("a", "a"));
    EXPECT_LT(cm_FskStrCompare("a", "b"), 0);
    EXPECT_GT(cm_FskStrCompare("b", "a"), 0);
    char copy[4];
    cm_FskMemCopy(copy, "xyz", 4);
    EXPECT_STREQ("xyz", copy);
    char hex[4] = {'#', '#', '#', '#'};
    // The default writes just "0" and a terminator for this number and leaves the rest of the
    // buffer alone. With a size of 1, below, only the terminator fits.
    cm_FskStrNumToHex(0xABCDEF, hex, sizeof hex);
    EXPECT_EQ(std::string("0\0##", 4), std::string(hex, 4));
    char tiny[2] = {'#', '#'};
    cm_FskStrNumToHex(5, tiny, 1);
    EXPECT_EQ('\0', tiny[0]);
    EXPECT_EQ('#', tiny[1]);
}

TEST_F(UsbCallback, FileDefaultsOpenWriteReadAndClose) {
    std::string path = dir + "/file";
    void* handle = nullptr;
    // Mode 1 opens for writing and creates the missing file; mode 0 opens for reading.
    ASSERT_EQ(0, cm_FskFileOpen(path.c_str(), 1, &handle));
    unsigned long moved = 0;
    EXPECT_EQ(0, cm_FskFileWrite(handle, 5, "hello", &moved));
    EXPECT_EQ(5u, moved);
    EXPECT_EQ(0, cm_FskFileClose(handle));

    ASSERT_EQ(0, cm_FskFileOpen(path.c_str(), 0, &handle));
    char buffer[16] = {};
    EXPECT_EQ(0, cm_FskFileRead(handle, sizeof buffer, buffer, &moved));
    EXPECT_EQ(5u, moved);  // a short read is no failure
    EXPECT_STREQ("hello", buffer);
    EXPECT_EQ(0, cm_FskFileClose(handle));
}

TEST_F(UsbCallback, FileDefaultsFailWithMinusFiveAndMinusSeven) {
    std::string path = dir + "/file";
    // Starts as a known address, so the check below can tell that a failed open left the handle
    // untouched.
    void* handle = &path;
    EXPECT_EQ(-5, cm_FskFileOpen(path.c_str(), 2, &handle));
    EXPECT_EQ(-5, cm_FskFileOpen((dir + "/absent").c_str(), 0, &handle));
    EXPECT_EQ(&path, handle);
    // The three calls with a null handle must return -7 without storing a byte count, so 77
    // survives.
    unsigned long moved = 77;
    char buffer[4];
    EXPECT_EQ(-7, cm_FskFileClose(nullptr));
    EXPECT_EQ(-7, cm_FskFileRead(nullptr, 4, buffer, &moved));
    EXPECT_EQ(-7, cm_FskFileWrite(nullptr, 4, buffer, &moved));
    EXPECT_EQ(77u, moved);
    EXPECT_EQ(-5, cm_FskFileDelete((dir + "/absent").c_str()));
}

TEST_F(UsbCallback, FileInfoTellsFilesFromDirectories) {
    std::string path = dir + "/info";
    writeFile(path, "0123456789");

    FskFileInfo info;
    // Filled with ones so that a field the call forgets to write cannot pass for zero.
    std::memset(&info, 0xFF, sizeof info);
    ASSERT_EQ(0, cm_FskFileGetFileInfo(path.c_str(), &info));
    EXPECT_EQ(10, info.size);
    EXPECT_EQ(1u, info.kind);
    EXPECT_EQ(0u, info.reserved1 | info.reserved2 | info.reserved3);

    std::memset(&info, 0xFF, sizeof info);
    ASSERT_EQ(0, cm_FskFileGetFileInfo(dir.c_str(), &info));
    // A directory reports size 0 and kind 2, a file its length and kind 1.
    EXPECT_EQ(0, info.size);
    EXPECT_EQ(2u, info.kind);
    EXPECT_EQ(0u, info.reserved1 | info.reserved2 | info.reserved3);

    // Both failures, -7 for a null path and -5 for a missing file, must leave the record alone, so
    // all eight bytes of size still read 0x11.
    std::memset(&info, 0x11, sizeof info);
    EXPECT_EQ(-7, cm_FskFileGetFileInfo(nullptr, &info));
    EXPECT_EQ(-5, cm_FskFileGetFileInfo((dir + "/none").c_str(), &info));
    EXPECT_EQ(0x1111111111111111LL, info.size);

    EXPECT_EQ(0, cm_FskFileDelete(path.c_str()));
    EXPECT_EQ(-5, cm_FskFileGetFileInfo(path.c_str(), &info));
}

TEST_F(UsbCallback, FileInfoReportsSizesOfTwoGibibytesAndMore) {
    std::string path = dir + "/sparse";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // This is 3221225477, above the 2147483647 a signed 32-bit size can hold. The cast comes
    // before the shift because 3 << 30 overflows an int. ftruncate sets the length without writing
    // the data.
    const off_t size = (static_cast<off_t>(3) << 30) + 5;
    ASSERT_EQ(0, ftruncate(fd, size));
    close(fd);
    FskFileInfo info;
    ASSERT_EQ(0, cm_FskFileGetFileInfo(path.c_str(), &info));
    EXPECT_EQ(static_cast<long long>(size), info.size);
    EXPECT_EQ(1u, info.kind);
}

TEST_F(UsbCallback, FileDeleteRemovesFilesAndEmptyDirectories) {
    std::string sub = dir + "/sub";
    ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
    std::string inner = sub + "/x";
    std::fclose(std::fopen(inner.c_str(), "wb"));
    // The directory still holds x, so deleting it fails until the file is gone.
    EXPECT_EQ(-5, cm_FskFileDelete(sub.c_str()));
    EXPECT_EQ(0, cm_FskFileDelete(inner.c_str()));
    EXPECT_EQ(0, cm_FskFileDelete(sub.c_str()));
}

TEST_F(UsbCallback, MarkerValuesAndDeviceId) {
    long long event = 0;
    long long freeSize = 0;
    EXPECT_EQ(0, cm_GetMcWatchEvent(&event));
    EXPECT_EQ(0, cm_GetMediaFreeSize(3, &freeSize));
    EXPECT_EQ(305419896LL, event);
    EXPECT_EQ(305419896LL, freeSize);
    unsigned char id[9];
    // The ID is eight bytes long; the ninth is a guard that must keep 0xEE.
    std::memset(id, 0xEE, sizeof id);
    EXPECT_EQ(0, cm_USB_GetKeoDeviceidFunc(id));
    const unsigned char expected[9] = {0, 0, 0, 0, 0, 0, 0, 1, 0xEE};
    EXPECT_EQ(0, std::memcmp(expected, id, 9));
}

TEST_F(UsbCallback, DeviceIdClearsThroughTheMemSetSlot) {
    g_calls = 0;
    setCallbackFuncTab(kSlotFskMemSet, address(&memSetByHost));
    unsigned char id[8];
    std::memset(id, 0xEE, sizeof id);
    cm_USB_GetKeoDeviceidFunc(id);
    EXPECT_EQ(1, g_calls);
    // memSetByHost leaves the memory as it was, so the first byte keeps 0xEE, while the final 1 is
    // stored directly and not through the slot.
    EXPECT_EQ(0xEE, id[0]);
    EXPECT_EQ(1, id[7]);
}

TEST_F(UsbCallback, MtdDeviceNumberLooksUpTheLabelExactly) {
    char device[8] = "keep";
    char data[] = "Data";
    char lower[] = "data";
    char other[] = "Kernel";
    // An unknown label also returns 0, so only the unchanged buffer tells that nothing was found.
    // The match is case-sensitive: data fails where Data gives mtd9.
    EXPECT_EQ(0, cm_ebookGetMtdDevNum(device, lower));
    EXPECT_STREQ("keep", device);
    EXPECT_EQ(0, cm_ebookGetMtdDevNum(device, other));
    EXPECT_STREQ("keep", device);
    EXPECT_EQ(0, cm_ebookGetMtdDevNum(device, data));
    EXPECT_STREQ("mtd9", device);
}

TEST_F(UsbCallback, PartInfoFillsTheMiddleWords) {
    nblsdm_list* record = nullptr;
    char name[] = "anything";
    ASSERT_EQ(0, cm_ebookGetPartInfo(&record, name));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1u, record->words[1]);
    EXPECT_EQ(2u, record->words[2]);
    EXPECT_EQ(3u, record->words[3]);
    // The record belongs to the caller, who hands it back through this call; null is accepted as
    // well.
    cm_ebookFreePartInfo(record);
    cm_ebookFreePartInfo(nullptr);
}

// Byte i holds i modulo 256, so byte 300 holds 44, up to 0x3400 or 13312 bytes. The assertion
// leaves this helper at the first wrong byte instead of reporting thousands.
void expectPattern(const unsigned char* block, unsigned long from) {
    for (unsigned long i = from; i < 0x3400; ++i) {
        ASSERT_EQ(static_cast<unsigned char>(i), block[i]) << i;
    }
}

// The alternation flag lives for the whole process: this is the only test that calls slot 19.
TEST_F(UsbCallback, HttpRequestAlternatesFromNoRequestToARequestBlock) {
    unsigned char first[] = "GET /";
    unsigned char second[] = "index";
    // Neither value is what a call without a request gives, so it must write both. The pointer is
    // never followed.
    unsigned char* block = reinterpret_cast<unsigned char*>(1);
    unsigned long length = 99;
    cm_EBookUSBHttpGetHTTPRequest(&block, &length, first, second);
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(0u, length);

    cm_EBookUSBHttpGetHTTPRequest(&block, &length, first, second);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(13312u, length);
    // The two parts, five characters each, are joined at the start with no terminator: byte 10
    // already belongs to the pattern, which is why the next check starts there.
    EXPECT_EQ(std::string("GET /index"), std::string(reinterpret_cast<char*>(block), 10));
    expectPattern(block, 10);
    std::free(block);

    cm_EBookUSBHttpGetHTTPRequest(&block, &length, first, second);
    EXPECT_EQ(nullptr, block);
    initCallbackFuncTab();  // does not reset the alternation
    // Had the reset touched the flag, this call would yield no request. Four calls in all also
    // bring the flag back to where it started, so a repeated run in the same process begins alike.
    cm_EBookUSBHttpGetHTTPRequest(&block, &length, first, second);
    ASSERT_NE(nullptr, block);
    std::free(block);
}

TEST_F(UsbCallback, HttpResponseHandsOutTheTestBlock) {
    unsigned char* block = nullptr;
    unsigned long length = 0;
    unsigned char response[] = "ignored";
    cm_EBookUSBHttpSendHTTPResponse(&block, &length, response, 7);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(13312u, length);
    // The pattern runs from byte 0, so nothing of the response passed in is copied into the block.
    expectPattern(block, 0);
    cm_FreeEBookUSBHttpSendHTTPResponse(block);
    cm_FreeEBookUSBHttpSendHTTPResponse(nullptr);
}

TEST_F(UsbCallback, SystemRunsNothingAndWritesOneLine) {
    std::string marker = dir + "/ran";
    std::string command = "touch " + marker;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, cm_system(command.c_str()));
    EXPECT_EQ(" #### " + command + "\n", testing::internal::GetCapturedStderr());
    // The missing marker proves that no shell ran the command; the line on stderr is the only
    // effect.
    EXPECT_NE(0, access(marker.c_str(), F_OK));
}

TEST_F(UsbCallback, PasscodeMustMatchExactly) {
    std::string passcode = READER_UNLOCK_PASSCODE;
    std::string longer = passcode + "X";
    // Together with longer this rules out a prefix match in either direction. It needs a passcode
    // of more than three characters, or both strings would be equal.
    std::string shorter = passcode.substr(0, 3);
    std::string empty;
    EXPECT_EQ(1, cm_USB_PasswordCheckFunc(&passcode[0]));
    EXPECT_EQ(0, cm_USB_PasswordCheckFunc(&longer[0]));
    EXPECT_EQ(0, cm_USB_PasswordCheckFunc(&shorter[0]));
    EXPECT_EQ(0, cm_USB_PasswordCheckFunc(&empty[0]));
}

TEST_F(UsbCallback, DefaultsThatDoNothing) {
    char text[] = "t";
    unsigned char bytes[] = "b";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, cm_FskEnvironmentApply(text));
    EXPECT_EQ(0, cm_usbCallBeginEnd(1));
    EXPECT_EQ(0, cm_usbCallConnect(1));
    EXPECT_EQ(0, cm_usbCallSetTime(1700000000LL, 5));
    cm_deviceLockSet(1);
    // Must return at once; a real wait would hold up the test run.
    cm_aWaitUntilSec(1000);
    EXPECT_EQ(0, cm_check_signature(text, bytes));
    EXPECT_EQ(0, cm_check_sum(text, text));
    EXPECT_EQ(0, cm_isDeviceLocked());
    EXPECT_EQ(0, cm_USB_ReqKeoFactoryinitializeFunc());
    EXPECT_EQ(0L, cm_FskMemPtrCalloc(64));
    EXPECT_EQ(0, cm_FskFileCreateDirectory((dir + "/d").c_str()));
    EXPECT_EQ(0, cm_FskFileCreate((dir + "/f").c_str()));
    EXPECT_EQ(0, cm_msc_SetMountOrMassStorage(1));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    // The two create calls above report success, yet nothing may appear on disk.
    EXPECT_NE(0, access((dir + "/d").c_str(), F_OK));
    EXPECT_NE(0, access((dir + "/f").c_str(), F_OK));
    EXPECT_EQ(0, cm_FskMemPtrDispose(nullptr));
    EXPECT_EQ(0, cm_FskMemPtrDispose(cm_FskMemPtrAlloc(32)));
}

TEST_F(UsbCallback, OperationsWithoutASlotUseTheSystem) {
    std::string path = dir + "/log";
    int fd = cm_open_WRONLY(&path[0], 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(4L, cm_write(fd, "abcd", 4));
    EXPECT_EQ(0, cm_close(fd));
    // Opening again does not truncate.
    fd = cm_open_WRONLY(&path[0], 0600);
    // Writing starts at the first byte and replaces it, so abcd becomes Xbcd: the file is neither
    // emptied nor appended to.
    EXPECT_EQ(1L, cm_write(fd, "X", 1));
    EXPECT_EQ(0, cm_close(fd));
    FILE* f = std::fopen(path.c_str(), "rb");
    char buffer[8] = {};
    ASSERT_EQ(4u, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
    EXPECT_STREQ("Xbcd", buffer);
    EXPECT_EQ(-1, cm_open_WRONLY(&(dir + "/no/such")[0], 0600));

    testing::internal::CaptureStderr();
    cm_log("%ld-%ld-%ld-%ld\n", 1, 2, 3, 4);
    EXPECT_EQ("1-2-3-4\n", testing::internal::GetCapturedStderr());
}

// Every slot with an installed function: called with the operation's own arguments, result
// passed through unchanged.
int g_seen = 0;
int recordInt(unsigned long v) {
    g_seen = static_cast<int>(v);
    return -123;
}
// Keeps the length of the text rather than the pointer, so nothing refers to the argument after
// the call.
int recordPath(const char* p) {
    g_seen = static_cast<int>(std::strlen(p));
    return -124;
}

TEST_F(UsbCallback, InstalledFunctionsReceiveTheArgumentsAndTheirResultIsPassedOn) {
    setCallbackFuncTab(kSlotusbCallConnect, address(&recordInt));
    EXPECT_EQ(-123, cm_usbCallConnect(17));
    EXPECT_EQ(17, g_seen);
    setCallbackFuncTab(kSlotusbCallBeginEnd, address(&recordInt));
    EXPECT_EQ(-123, cm_usbCallBeginEnd(18));
    EXPECT_EQ(18, g_seen);
    setCallbackFuncTab(kSlotFskFileDelete, address(&recordPath));
    // No such file is needed: the default would give -5 for a missing one, so -124 shows that the
    // call went to recordPath.
    EXPECT_EQ(-124, cm_FskFileDelete("12345"));
    EXPECT_EQ(5, g_seen);
    setCallbackFuncTab(kSlotsystem, address(&recordPath));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-124, cm_system("abc"));
    // The default prints its command line here, so empty output means that it did not run
    // alongside the installed function.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(3, g_seen);
}

}  // namespace
