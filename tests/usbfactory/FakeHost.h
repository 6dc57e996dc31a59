// In-memory factory host for the command layer: data-out payloads queued for the read callback,
// data-in replies collected from the write callback, and wrapper building.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "LUMUSBDLL.h"
#include "LUMUSBProtocol.h"

namespace usbtest {

struct FakeHost {
    std::deque<std::string> payloads;  // one per read; an empty queue reads 0 (time-out)
    std::vector<int> readLengths;      // lengths the command asked for
    std::vector<std::string> replies;  // one per write of 1 byte or more

    static int read(long long user, void* buffer, int length) {
        FakeHost* host = reinterpret_cast<FakeHost*>(user);
        host->readLengths.push_back(length);
        if (host->payloads.empty()) {
            return 0;
        }
        std::string payload = host->payloads.front();
        host->payloads.pop_front();
        size_t n = payload.size() < static_cast<size_t>(length) ? payload.size() : length;
        std::memcpy(buffer, payload.data(), n);
        return static_cast<int>(n);
    }
    // Like the port's write: a length of 0 sends nothing.
    static int write(long long user, const void* buffer, int length) {
        FakeHost* host = reinterpret_cast<FakeHost*>(user);
        if (length <= 0) {
            return 0;
        }
        host->replies.emplace_back(static_cast<const char*>(buffer), length);
        return length;
    }
    void install() {
        SetCallbackRWFunc(reinterpret_cast<long long>(this), reinterpret_cast<void*>(&read),
                          reinterpret_cast<void*>(&write));
    }
};

struct Wrapper {
    uint8_t code = 0;
    uint8_t phase = 1;
    bool dataIn = true;
    uint32_t length = 0;
    uint8_t argument1 = 0;
    uint8_t argument2 = 0;
};

inline std::vector<unsigned char> buildWrapper(const Wrapper& w) {
    std::vector<unsigned char> b(lumusb::kCbwSize, 0);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<unsigned char>(lumusb::kCbwSignature >> (8 * i));
        b[lumusb::kCbwTransferLengthOffset + i] = static_cast<unsigned char>(w.length >> (8 * i));
    }
    b[4] = 0x11;  // tag
    b[lumusb::kCbwFlagsOffset] = w.dataIn ? lumusb::kCbwDataInFlag : 0x00;
    b[lumusb::kCbwCommandBlockLengthOffset] = 16;
    unsigned char* block = &b[lumusb::kCbwCommandBlockOffset];
    block[lumusb::kCdbOperation] = lumusb::kVendorOperation;
    block[lumusb::kCdbSubCommand] = w.code;
    block[lumusb::kCdbPhase] = w.phase;
    block[lumusb::kCdbArgument1] = w.argument1;
    block[lumusb::kCdbArgument2] = w.argument2;
    return b;
}

struct Outcome {
    int result;
    std::string out;
    std::string err;
};

// Runs one wrapper through the front with both standard streams captured.
inline Outcome operate(std::vector<unsigned char> wrapper) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = Operate2(wrapper.data());
    Outcome o{result, testing::internal::GetCapturedStdout(),
              testing::internal::GetCapturedStderr()};
    return o;
}

inline Outcome operate(const Wrapper& w) {
    return operate(buildWrapper(w));
}

inline std::string le32(int32_t value) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) {
        s[i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
    }
    return s;
}

// The two lines the manager prints before every command run.
inline std::string runLines(const FakeHost& host) {
    char line[128];
    std::snprintf(line, sizeof line, "SetCallback %d \nOperate %x \n",
                  static_cast<int>(reinterpret_cast<long long>(&host)),
                  static_cast<unsigned int>(reinterpret_cast<uintptr_t>(&FakeHost::read)));
    return line;
}

// A fresh manager with the fake host installed, removed again after the test.
class FrontFixture : public testing::Test {
  protected:
    void SetUp() override {
        initCLUMUSBCommandManager2();
        host.install();
    }
    void TearDown() override {
        testing::internal::CaptureStderr();
        deleteCLUMUSBCommandManager2();
        testing::internal::GetCapturedStderr();
    }
    FakeHost host;
};

}  // namespace usbtest
