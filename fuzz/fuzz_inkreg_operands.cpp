// Fuzz target: inkreg's command line (inkreg_run) and its hexadecimal operands
// (parse_hex_operand), on a simulated bus: no device is opened.
//
// Input: up to five arguments separated by NUL bytes, each copied to a buffer of its exact size
// as the kernel lays arguments out; argv[argc] is null.
//
// Checks: each operand is accepted exactly when strtoull (base 16, no sign) reads a 32-bit
// number, with that value; the exit status; the bus requests of "r" and "w" (command, register,
// value) and none for an unknown word or a bad operand.
#include <sanitizer/common_interface_defs.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bs_access.h"
#include "bs_bus.h"
#include "inkreg_cmd.h"

namespace {

// The reason goes where the sanitizers report, which stays open under -close_fd_mask.
void fail(const char* what) {
    std::string line = std::string("fuzz_inkreg_operands: ") + what;
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

struct BusRequest {
    uint32_t request;
    unsigned long arg;
    bool operator==(const BusRequest& other) const {
        return request == other.request && arg == other.arg;
    }
};

class RecordingBus : public ControllerBus {
  public:
    int request(uint32_t request, unsigned long arg) override {
        requests.push_back({request, arg});
        return request == FB_REQ_READ_DATA ? 0x1234 : 0;
    }
    std::vector<BusRequest> requests;
};

// The operand as the C library reads hexadecimal text, without the sign strtoull also takes.
bool referenceOperand(const char* text, uint32_t* value) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '+' || *p == '-') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long number = std::strtoull(p, &end, 16);
    if (end == p || errno == ERANGE || number > 0xFFFFFFFFull) {
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

void checkOperand(const char* text) {
    uint32_t value = 0xDEADBEEF, expected = 0;
    bool accepted = parse_hex_operand(text, &value) == 0;
    bool expectedAccepted = referenceOperand(text, &expected);
    check(accepted == expectedAccepted, "operand accepted differently from %x");
    check(!accepted || value == expected, "operand read as another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::vector<char>> texts;
    texts.push_back({'i', 'n', 'k', 'r', 'e', 'g', '\0'});
    size_t start = 0;
    for (size_t i = 0; i <= size && texts.size() < 6; ++i) {
        if (i == size || data[i] == 0) {
            texts.emplace_back(data + start, data + i);
            texts.back().push_back('\0');
            start = i + 1;
        }
    }
    std::vector<char*> argv;
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    for (int i = 1; i < argc; ++i) {
        checkOperand(argv[i]);
    }

    RecordingBus bus;
    ControllerBus* previous = set_controller_bus(&bus);
    int status = inkreg_run(argc, argv.data());
    set_controller_bus(previous);

    const char* word = argc > 1 ? argv[1] : "";
    uint32_t reg = 0, value = 0;
    bool isRead = std::strcmp(word, "r") == 0, isWrite = std::strcmp(word, "w") == 0;
    if (isRead && argc > 2 && referenceOperand(argv[2], &reg)) {
        check(status == 0, "read not completed");
        std::vector<BusRequest> expected = {
            {FB_REQ_COMMAND, 0x0010}, {FB_REQ_WRITE_DATA, reg}, {FB_REQ_READ_DATA, 0}};
        check(bus.requests == expected, "read sent other bus requests");
    } else if (isWrite && argc > 3 && referenceOperand(argv[2], &reg) &&
               referenceOperand(argv[3], &value)) {
        check(status == 0, "write not completed");
        std::vector<BusRequest> expected = {
            {FB_REQ_COMMAND, 0x0011}, {FB_REQ_WRITE_DATA, reg}, {FB_REQ_WRITE_DATA, value}};
        check(bus.requests == expected, "write sent other bus requests");
    } else if (std::strcmp(word, "d") == 0) {
        check(status == 0 && !bus.requests.empty(), "dump not completed");
    } else {
        check(status != 0, "incomplete or unknown command reported success");
        check(bus.requests.empty(), "incomplete or unknown command reached the controller");
    }
    return 0;
}
