// getsim and the SIM command with scripts of the test's own on PATH.
#include "getsim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "FakeHost.h"
#include "TempDir.h"

namespace {

using usbtest::le32;
using usbtest::operate;
using usbtest::Wrapper;

// Puts a temporary directory at the front of PATH for the lifetime of the object, so getsim.sh is
// found there first while the script can still find cat. PATH is shared by the whole process, so
// the destructor restores it even when an assertion ends the test early.
class ScriptDir {
  public:
    ScriptDir() {
        const char* path = std::getenv("PATH");
        // getenv returns null for an unset variable, which a std::string cannot be built from. An
        // unset PATH is later restored as an empty one.
        oldPath_ = path != nullptr ? path : "";
        setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
    }
    ~ScriptDir() { setenv("PATH", oldPath_.c_str(), 1); }
    // Installs getsim.sh printing exactly `output`.
    void script(const std::string& output) {
        std::string data = dir_ + "/out.txt";
        writeFile(data, output);
        std::string path = dir_ + "/getsim.sh";
        // The output goes through a data file and cat, so quotes, backslashes and missing final
        // newlines reach getsim unchanged. The directory path itself must not contain a single
        // quote.
        writeFile(path, "#!/bin/sh\ncat '" + data + "'\n");
        chmod(path.c_str(), 0755);
    }
    const std::string& dir() const { return dir_; }

  private:
    TempDir temp_{"usbgetsim"};
    // Members are initialised in the order of declaration, so temp_ must stay above dir_.
    std::string dir_ = temp_.path();
    std::string oldPath_;
};

// Builds one expected slot: text longer than the slot is cut, and shorter text is padded with
// NULs.
std::string field(const std::string& text, size_t size) {
    std::string f = text.substr(0, size);
    f.resize(size, '\0');
    return f;
}

TEST(UsbGetSim, ThreeWordsFillTheirSlots) {
    ScriptDir scripts;
    scripts.script("abc\ndefg\n" + std::string(25, 'z') + "\n");
    unsigned char out[53];
    // The 0xEE fill would show through wherever getsim failed to write its padding. The slots are
    // 16, 16 and 21 bytes, 53 in all, and the last takes 20 characters and a NUL.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(0, getsim(out));
    std::string expected = field("abc", 16) + field("defg", 16) + field(std::string(20, 'z'), 21);
    EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(out), 53));
}

TEST(UsbGetSim, WordsMayShareALineAndBlanksAreSkipped) {
    ScriptDir scripts;
    scripts.script("  one \t two\n\n three   ");
    unsigned char out[53];
    ASSERT_EQ(0, getsim(out));
    EXPECT_EQ(field("one", 16) + field("two", 16) + field("three", 21),
              std::string(reinterpret_cast<char*>(out), 53));
}

TEST(UsbGetSim, LongWordRunsIntoTheNextSlotAndIsOverwrittenThere) {
    ScriptDir scripts;
    // The first word has 20 letters: A to P fill slot one, and QRST lands at offsets 16 to 19.
    // Writing "xy" and its NUL there replaces Q, R and S, and only T remains.
    scripts.script("ABCDEFGHIJKLMNOPQRST xy 1\n");
    unsigned char out[53];
    ASSERT_EQ(0, getsim(out));
    std::string got(reinterpret_cast<char*>(out), 53);
    EXPECT_EQ("ABCDEFGHIJKLMNOP", got.substr(0, 16));
    // Behind the second word's NUL the slot keeps the first word's tail.
    EXPECT_EQ(std::string("xy\0T", 4), got.substr(16, 4));
    EXPECT_EQ(field("1", 21), got.substr(32));
}

TEST(UsbGetSim, WordsLongerThanTheFieldBufferAreCutWithoutSpillingIntoTheNext) {
    ScriptDir scripts;
    scripts.script(std::string(300, 'a') + " " + std::string(270, 'b') + " c\n");
    unsigned char out[53];
    ASSERT_EQ(0, getsim(out));
    // After "c" and its NUL, 19 bytes of the 21-byte slot still hold b, so here the last slot does
    // not end in a NUL. Readers must stop at the first NUL.
    std::string got(reinterpret_cast<char*>(out), 53);
    EXPECT_EQ(std::string(16, 'a'), got.substr(0, 16));
    EXPECT_EQ(std::string(16, 'b'), got.substr(16, 16));
    // The third slot keeps the second word's characters behind "c" and its NUL.
    EXPECT_EQ(std::string("c\0", 2) + std::string(19, 'b'), got.substr(32));
}

TEST(UsbGetSim, TooFewWordsOrNoScriptGiveMinusFive) {
    ScriptDir scripts;
    unsigned char out[53];
    std::memset(out, 0xEE, sizeof out);
    for (const char* output : {"only two\n", "", "   \n\n"}) {
        scripts.script(output);
        EXPECT_EQ(-5, getsim(out)) << output;
    }
    // The fill is still in the first byte, so the failed calls did not begin to store words.
    EXPECT_EQ(0xEE, out[0]);
    std::string script = scripts.dir() + "/getsim.sh";
    std::remove(script.c_str());
    // PATH is narrowed to the now scriptless directory, so no getsim.sh elsewhere on the machine
    // can be run instead. The ScriptDir destructor restores the full value.
    setenv("PATH", scripts.dir().c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-5, getsim(out));
    testing::internal::GetCapturedStderr();
}

using UsbSimCommand = usbtest::FrontFixture;

TEST_F(UsbSimCommand, RepliesWithTheFiftyThreeBytesOrTheFourByteResult) {
    ScriptDir scripts;
    scripts.script("123 4567 " + std::string(25, '9') + "\n");
    // The announced 4096 does not set the reply's size: all 53 bytes of the record are sent and
    // nothing more.
    usbtest::Outcome o = operate(Wrapper{lumusb::kGetSimInfo, 1, true, 4096, 0, 0});
    EXPECT_EQ("GetKEOSimInfo : startGetKEOSimInfo : end", o.err);
    ASSERT_EQ(1u, host.replies.size());
    EXPECT_EQ(field("123", 16) + field("4567", 16) + field(std::string(20, '9'), 21),
              host.replies[0]);

    scripts.script("two words\n");
    operate(Wrapper{lumusb::kGetSimInfo, 1, true, 53, 0, 0});
    ASSERT_EQ(2u, host.replies.size());
    // A failure sends only the four-byte result, although 53 bytes were announced. The host can
    // tell it from a record by its length.
    EXPECT_EQ(std::string("\xFB\xFF\xFF\xFF", 4), host.replies[1]);
    EXPECT_EQ(le32(-5), host.replies[1]);
}

}  // namespace
