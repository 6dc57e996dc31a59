/*
 * Picks the ledger store for a location and supplies helpers for state names, secrets in text, SIM
 * fields and time. A PostgreSQL URL leads to the PostgreSQL ledger, and any other non-empty
 * location goes to SQLite. One search for passwords in the URL serves both masking functions: one
 * masks the URL itself, the other masks its passwords wherever they occur in another text.
 */
#include "Ledger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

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
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new state lacks a name.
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

const char kHidden[] = "***";

// Only the text is lowered, so the prefix must be given in lower case to match.
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The spans [begin, end) of the URL that hold a password: the one after "user:" in the
// authority, and the value of every password= parameter.
std::vector<std::pair<size_t, size_t>> passwordSpans(const std::string& url) {
    std::vector<std::pair<size_t, size_t>> spans;
    const size_t authority = url.find("://");
    if (authority == std::string::npos) {
        return spans;
    }
    const size_t start = authority + 3;
    const size_t end = std::min(url.find_first_of("/?", start), url.size());
    const size_t at = url.rfind('@', end);
    if (at != std::string::npos && at >= start) {
        const size_t colon = url.find(':', start);
        // A colon after the @ belongs to the port, as in "u@host:5432", and is no password. With
        // no colon, npos is larger than at and fails the test too.
        if (colon < at) {
            spans.emplace_back(colon + 1, at);
        }
    }
    const size_t query = url.find('?', start);
    // p stands on the ? or & before a parameter, so the name starts at p + 1. The spans come out
    // in ascending order, which displayName needs.
    for (size_t p = query; p != std::string::npos && p < url.size();) {
        const size_t next = url.find('&', p + 1);
        const size_t stop = next == std::string::npos ? url.size() : next;
        const std::string param = url.substr(p + 1, stop - p - 1);
        if (startsWithNoCase(param, "password=")) {
            spans.emplace_back(p + 1 + std::strlen("password="), stop);
        }
        p = next;
    }
    return spans;
}

// "p%40ss" becomes "p@ss"; a % without two hex digits after it is kept as it is.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void replaceAll(std::string& text, const std::string& secret) {
    // An empty string is found at every position, so the loop below would insert masks without
    // end.
    if (secret.empty()) {
        return;
    }
    // The search resumes behind the inserted mask, so a secret such as "*" is not found again
    // inside it.
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + std::strlen(kHidden))) {
        text.replace(at, secret.size(), kHidden);
    }
}

}  // namespace

// Letters are raised to upper case first, so the same ID in either case gives the same mark. With
// 32 bits, two different IDs can share one, so it cannot serve as a key.
std::string writeIdFingerprint(const std::string& writeId) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (char c : writeId) {
        hash =
            (hash ^ static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c)))) * 16777619u;
    }
    char text[12];
    std::snprintf(text, sizeof text, "#%08x", hash);
    return text;
}

bool isPostgresUrl(const std::string& location) {
    return startsWithNoCase(location, "postgresql://") || startsWithNoCase(location, "postgres://");
}

std::string displayName(const std::string& location) {
    if (!isPostgresUrl(location)) {
        return location;
    }
    std::string shown = location;
    const auto spans = passwordSpans(location);
    // Replacing from the back keeps the earlier offsets valid, since the mask seldom has the
    // password's length.
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        shown.replace(span->first, span->second - span->first, kHidden);
    }
    return shown;
}

std::string withoutPassword(const std::string& text, const std::string& location) {
    std::string out = text;
    if (!isPostgresUrl(location)) {
        return out;
    }
    for (const auto& [begin, end] : passwordSpans(location)) {
        const std::string written = location.substr(begin, end - begin);
        // Both spellings are masked, because a message may quote the password as it stands in the
        // URL or in decoded form.
        replaceAll(out, written);
        replaceAll(out, percentDecoded(written));
    }
    return out;
}

std::unique_ptr<Ledger> Ledger::open(const std::string& location, Access access) {
    if (location.empty()) {
        throw LedgerUnavailable("no ledger given");
    }
    // The access mode is passed on only to the SQLite ledger.
    if (isPostgresUrl(location)) {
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
        // After escaping, a real newline can only be a separator. The fields "A", "B\C" become A,
        // a newline, then B, two backslashes and C.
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
    // Empty text is read as no fields at all, not as one empty field.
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
            // After a backslash, n means a newline and any other character stands for itself. A
            // lone backslash at the very end is kept by the branch below.
            sim.fields.back() += text[i] == 'n' ? '\n' : text[i];
        } else {
            sim.fields.back() += c;
        }
    }
    return sim;
}

// This is wall-clock time, which can jump when the system clock is set, so later calls may return
// smaller values.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace factory::ledger
