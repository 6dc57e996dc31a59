#pragma once

#include <string>
#include <vector>

#include "DeviceModel.h"

namespace emu {

// The information block of the "Info" flash partition (mtd3): the first 4096 bytes of
// ROOT/dev/mtd3, which the MTD model serves as /dev/mtd3 and /dev/mtdblock3. This model serves no
// node; it only fills the block at init:
//   0 to 1023     device data
//   1024 to 2047  the device's RSA private key as PEM text, padded with zero bytes
//   2048 to 4090  device data
//   4091 to 4094  card value slot (zero)
//   4095          device data
// The key is made by "openssl genpkey" at init. A full 2048-bit PEM key (about 1.7 KB) does not fit
// the 1 KB key range, so a 2048-bit key is stored as modulus, public and private exponent with
// placeholder CRT factors; openssl's private-key operation then checks its CRT result, finds it
// wrong and uses the private exponent, so the signatures are those of the full key.
// Init options: --rsa-bits=1024|2048 (default 1024), or --info-key=FILE: the key of FILE, the DER
// of an RSA private key (as "openssl genpkey -outform DER" writes it), in place of a new one (the
// test suites' readers share one made at build, as a new key takes most of an init's time).
class InfoPartition : public DeviceModel {
  public:
    const char* name() const override { return "info"; }
    bool serves(const std::string& readerPath) const override {
        (void)readerPath;
        return false;
    }
    int init(const EmuRoot& root, Options& options) override;
    const char* initHelp() const override {
        return "  --rsa-bits=1024|2048  RSA key in the Info block (mtd3), 1024 or 2048 bits "
               "(default 1024)\n"
               "  --info-key=FILE     the Info block's RSA key from FILE (DER, as openssl "
               "genpkey\n"
               "                      -outform DER writes it) in place of a new one\n";
    }
};

// The PEM text ("RSA PRIVATE KEY") for the DER of an RSA private key (PKCS #1, or PKCS #8
// around it), in at most limit bytes: the full key when it fits, else the compact form above.
// Empty when the DER is no RSA private key or even the compact form does not fit.
std::string infoKeyText(const std::vector<unsigned char>& der, size_t limit);

DeviceModel* infoPartitionDevice();

}  // namespace emu
