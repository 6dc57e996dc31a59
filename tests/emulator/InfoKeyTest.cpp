// The key text the emulated Info block holds, made from the DER openssl writes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InfoPartition.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes element(unsigned char tag, const Bytes& content) {
    Bytes out = {tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n & 0xFF));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes integer(size_t bytes) {
    Bytes value(bytes, 0x5A);
    return element(0x02, value);
}

// An RSAPrivateKey with a modulus of modulusBytes and CRT factors of half that.
Bytes rsaKey(size_t modulusBytes) {
    Bytes content;
    const size_t sizes[] = {1,
                            modulusBytes,
                            3,
                            modulusBytes,
                            modulusBytes / 2,
                            modulusBytes / 2,
                            modulusBytes / 2,
                            modulusBytes / 2,
                            modulusBytes / 2};
    for (size_t size : sizes) {
        Bytes one = integer(size);
        content.insert(content.end(), one.begin(), one.end());
    }
    return element(0x30, content);
}

Bytes pkcs8(const Bytes& key) {
    Bytes algorithm = element(
        0x30, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00});
    Bytes content = integer(1);
    content.insert(content.end(), algorithm.begin(), algorithm.end());
    Bytes octets = element(0x04, key);
    content.insert(content.end(), octets.begin(), octets.end());
    return element(0x30, content);
}

bool isPem(const std::string& text) {
    return text.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0) == 0 && text.size() > 30 &&
           text.compare(text.size() - 30, 30, "-----END RSA PRIVATE KEY-----\n") == 0;
}

TEST(InfoKeyText, KeepsAKeyThatFitsWhole) {
    std::string text = emu::infoKeyText(rsaKey(128), 1024);
    EXPECT_TRUE(isPem(text));
    EXPECT_GT(text.size(), 800u);  // all nine integers, about 870 bytes
    EXPECT_LE(text.size(), 1024u);
    EXPECT_EQ(emu::infoKeyText(pkcs8(rsaKey(128)), 1024), text);
}

TEST(InfoKeyText, ShortensA2048BitKeyToFitTheRange) {
    std::string text = emu::infoKeyText(rsaKey(256), 1024);
    EXPECT_TRUE(isPem(text));
    EXPECT_LE(text.size(), 1024u);
    EXPECT_EQ(emu::infoKeyText(pkcs8(rsaKey(256)), 1024), text);
}

TEST(InfoKeyText, GivesNothingForWhatIsNoKeyOrDoesNotFit) {
    EXPECT_EQ(emu::infoKeyText(rsaKey(512), 1024), "");  // 4096 bits: too long even shortened
    EXPECT_EQ(emu::infoKeyText({}, 1024), "");
    EXPECT_EQ(emu::infoKeyText({0x30, 0x03, 0x02, 0x01, 0x00}, 1024), "");
    Bytes cut = rsaKey(128);
    cut.resize(cut.size() - 10);
    EXPECT_EQ(emu::infoKeyText(cut, 1024), "");
    Bytes wrongTag = rsaKey(128);
    wrongTag[0] = 0x31;
    EXPECT_EQ(emu::infoKeyText(wrongTag, 1024), "");
}

}  // namespace
