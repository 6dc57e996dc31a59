#pragma once

// The key partition as the store lays it out on flash: the cramfs image that mounts at the
// start of erase block 0, and in the last erase block the spare copy of the last good image.

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t kKeyEraseBlock = 0x20000;

// Erase block 0: the image and what follows it in its block.
inline std::string keyImageBlock(const std::string& partition) {
    return partition.substr(0, kKeyEraseBlock);
}

// The length of the cramfs image at the start of a partition, from its superblock.
inline std::size_t keyImageLength(const std::string& partition) {
    if (partition.size() < 8) {
        return 0;
    }
    const auto byte = [&](std::size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(partition[i]));
    };
    return byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
}

// Whether the spare block of after holds what before held there, or the copy of the image that
// before held in block 0 (erased past the image).
inline bool spareKeepsOld(const std::string& before, const std::string& after) {
    if (before.size() != after.size() || before.size() < 2 * kKeyEraseBlock) {
        return false;
    }
    const std::size_t spare = before.size() - kKeyEraseBlock;
    if (after.compare(spare, kKeyEraseBlock, before, spare, kKeyEraseBlock) == 0) {
        return true;
    }
    const std::size_t length = keyImageLength(before);
    std::string copy = before.substr(0, length);
    copy.resize(kKeyEraseBlock, '\xFF');
    return length > 0 && length <= kKeyEraseBlock &&
           after.compare(spare, kKeyEraseBlock, copy) == 0;
}
