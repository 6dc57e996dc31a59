#pragma once

#include <functional>
#include <string>
#include <vector>

#include "EmuPortTransport.h"
#include "FactoryClient.h"
#include "e2e/harness/EmuHarness.h"

namespace robustness {

// Fixed inputs of the fault rows, and the state each store must hold once they are wholly
// written.
constexpr const char* kOldSerial = "OLD-SERIAL-0123456789-ABCDEFGHIJ";  // preloaded at init
constexpr const char* kNewSerial = "NEW-SERIAL-9876543210-ZYXWVUTSRQ";  // sent by the rows
constexpr const char* kOldWriteIdHex = "0102030405060708";
std::string writeIdRecord(unsigned char idSeed, unsigned char companionSeed);  // 1048 bytes

// The waveform inputs flashwrite reads, and the SPI flash after they were wholly programmed:
// the image pages, the rest of the chip erased.
std::string commandTable(unsigned char seed);  // 2182 bytes; byte 0x100 is 0 (its bit 3 clear)
std::string lookUpTable(unsigned char seed,
                        size_t length = 63354);  // by default the chip past the command table
std::string programmedFlash(const std::string& cmd, const std::string& lut, size_t flashSize);

// The card after a run of cardsign: the card as it was, its last bytes the PKCS #1 signature
// over the SHA-1 of the Info block with the card value at 4091 to 4094, made by the openssl
// command line with the key of the Info block. Empty when openssl fails.
std::string signedCard(const e2e::EmuReader& reader, const std::string& cardBefore);

// The files of the cramfs image at the start of the key partition, as fsck.cramfs extracts them,
// and the modes (type and permission bits) that the image's inodes hold.
struct KeyFiles {
    bool valid = false;
    std::string serial;
    std::string data;
    bool hasSerial = false;
    bool hasData = false;
    unsigned rootMode = 0;
    unsigned serialMode = 0;  // 0 when absent
    unsigned dataMode = 0;
};
KeyFiles keyFiles(const e2e::EmuReader& reader);

// The bound of a connection to the reader's port and of each reply, in milliseconds: generous.
constexpr int kReplyBoundMs = 30000;
// Runs factoryhost on the reader's port.
e2e::RunResult factoryHost(const e2e::EmuReader& reader, const std::vector<std::string>& args);
// Runs a command of the factory host's client on the reader's port in this process, on a
// connection of its own as a factoryhost run has: the rows' setup and read-backs (the rows' own
// commands run factoryhost, whose start took most of a short command's time).
factory::Reply onPort(const e2e::EmuReader& reader,
                      const std::function<factory::Reply(factory::FactoryClient&)>& command);
// The stored serial / write-ID record as the factory host reads them back; empty on failure.
std::string readBackSerial(const e2e::EmuReader& reader);
std::string readBackWriteIdRecord(const e2e::EmuReader& reader);

std::string hostProgram(const std::string& name);  // /usr/sbin/NAME, /sbin/NAME, ... or NAME

}  // namespace robustness
