#pragma once

#include <cstddef>
#include <cstdint>

// Devices, temporary files and sizes of the card signing tool.

constexpr const char kProcMtd[] = "/proc/mtd";
constexpr const char kInfoBlockDevice[] = "/dev/mtdblock%d";
constexpr const char kCardDevice[] = "/dev/sdqvcard/sdqvb1";
// Card driver request 'k' 15: reads the 32-bit value of the inserted card.
constexpr unsigned long kCardValueRequest = 0x80046B0FUL;

// The block as signed (key included), the key text, and the signature openssl writes.
constexpr const char kBlockFile[] = "/tmp/.hoge2";
constexpr const char kKeyFile[] = "/tmp/.hoge1";
constexpr const char kSignatureFile[] = "/tmp/.hoge3";
// Held by the one signing run under way; holds nothing.
constexpr const char kLockFile[] = "/tmp/.cardsign.lock";

constexpr size_t kBlockSize = 4096;
constexpr size_t kKeyStart = 1024;
constexpr size_t kKeyEnd = 2048;  // one past the key range
constexpr size_t kCardValueAt = 4091;
constexpr int kMinSignature = 128;
