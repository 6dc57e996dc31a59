#include "Ledger.h"

#include <chrono>

#include "PgLedger.h"
#include "SqlLedger.h"
#include "SqliteLedger.h"

namespace factory::ledger {

const char* toText(ValueState state) {
    switch (state) {
        case ValueState::Free:
            return "free";
        case ValueState::Reserved:
            return "reserved";
        case ValueState::Written:
            return "written";
        case ValueState::Verified:
            return "verified";
        case ValueState::Void:
            return "void";
    }
    return "unknown";
}

const char* toText(UnitState state) {
    switch (state) {
        case UnitState::Reserved:
            return "reserved";
        case UnitState::Written:
            return "written";
        case UnitState::Verified:
            return "verified";
        case UnitState::Failed:
            return "failed";
        case UnitState::Void:
            return "void";
    }
    return "unknown";
}

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::unique_ptr<Ledger> Ledger::open(const std::string& location, Access access) {
    if (location.empty()) {
        throw LedgerUnavailable("no ledger given");
    }
    if (startsWith(location, "postgresql://") || startsWith(location, "postgres://")) {
        return openPgLedger(location);
    }
    return openSqliteLedger(location, access);
}

// Fields joined by newlines; a backslash or newline inside a field is escaped.
std::string encodeSimFields(const SimInfo& sim) {
    std::string text;
    for (size_t i = 0; i < sim.fields.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        for (char c : sim.fields[i]) {
            if (c == '\\') {
                text += "\\\\";
            } else if (c == '\n') {
                text += "\\n";
            } else {
                text += c;
            }
        }
    }
    return text;
}

SimInfo decodeSimFields(const std::string& text) {
    SimInfo sim;
    if (text.empty()) {
        return sim;
    }
    sim.fields.emplace_back();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            sim.fields.emplace_back();
        } else if (c == '\\' && i + 1 < text.size()) {
            ++i;
            sim.fields.back() += text[i] == 'n' ? '\n' : text[i];
        } else {
            sim.fields.back() += c;
        }
    }
    return sim;
}

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace factory::ledger
