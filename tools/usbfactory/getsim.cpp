#include "getsim.h"

#include <cstdio>
#include <cstring>

#include "LUMUSBProtocol.h"

namespace {

const int kFieldSize = 256;
const int kThirdFieldMax = 20;

// Reads one word of at most 255 characters; the rest of a longer word is dropped, and the blanks
// after it are skipped. Returns false at the end of the output or on a read error.
bool readWord(FILE* stream, char* word) {
    if (std::fscanf(stream, "%255s", word) != 1) {
        return false;
    }
    // Neither skip assigns a field, so their counts say nothing.
    (void)std::fscanf(stream, "%*[^ \t\n\v\f\r]");
    (void)std::fscanf(stream, " ");
    return true;
}

}  // namespace

extern "C" int getsim(void* output) {
    char fields[3][kFieldSize];
    std::memset(fields, 0, sizeof fields);
    FILE* stream = popen("getsim.sh", "r");
    if (stream == nullptr) {
        return lumusb::kResultFailure;
    }
    for (char* field : fields) {
        if (!readWord(stream, field)) {
            pclose(stream);
            return lumusb::kResultTooFewSimFields;
        }
    }
    pclose(stream);
    fields[2][kThirdFieldMax] = '\0';
    // The words are laid down in order, each over the tail of a longer one before it.
    char staging[16 + kFieldSize];
    std::memset(staging, 0, sizeof staging);
    const size_t offsets[3] = {0, 16, 32};
    for (int i = 0; i < 3; ++i) {
        // Each word with its NUL fits: 255 characters from offset 16 at most, 20 from 32.
        std::memcpy(staging + offsets[i], fields[i], std::strlen(fields[i]) + 1);
    }
    std::memcpy(output, staging, lumusb::kSimInfoSize);
    return 0;
}
