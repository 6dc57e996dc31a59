// Clears memory that held a secret (key material, a passcode, cipher state); unlike memset the
// stores are kept even when the memory is not read again.
#pragma once

#include <string.h>

#include <cstddef>

inline void wipe(void* p, std::size_t n) {
    explicit_bzero(p, n);
}
