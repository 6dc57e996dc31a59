// DES (FIPS 46-3) on one 64-bit block in bit-array form, in the manner of the old C library
// setkey/encrypt pair: a key and a block are 64 elements of 0 or 1, element 0 standing for the
// most significant bit of the first byte.
#pragma once

class DesCipher {
  public:
    DesCipher();
    ~DesCipher();
    DesCipher(const DesCipher&) = delete;
    DesCipher& operator=(const DesCipher&) = delete;

    // Builds the key schedule from 64 key elements (elements 7, 15, ... 63 are parity and unused).
    // Returns 0, or -1 with errno EINVAL for a null key.
    int setkey(const char* key);
    // Enciphers (flag 0) or deciphers (flag 1) 64 block elements in place under the last key.
    // Returns 0, or -1 with errno EINVAL for a null block or another flag.
    int encrypt(char* block, int flag);

  private:
    unsigned char subkeys_[16][48];
};
