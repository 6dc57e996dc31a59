#include "LedgerReport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace factory::ledger {

namespace {

// The SIM information has three fields; a unit that recorded more shows them all.
constexpr size_t kSimFields = 3;

size_t simColumns(const BatchReport& report) {
    size_t columns = kSimFields;
    for (const UnitRecord& unit : report.units) {
        columns = std::max(columns, unit.sim.fields.size());
    }
    return columns;
}

int64_t unitsIn(const BatchReport& report, UnitState state) {
    return std::count_if(report.units.begin(), report.units.end(),
                         [state](const UnitRecord& u) { return u.state == state; });
}

std::string simField(const UnitRecord& unit, size_t i) {
    return i < unit.sim.fields.size() ? unit.sim.fields[i] : std::string();
}

// The columns of one unit, in the order of unitHeader().
std::vector<std::string> unitColumns(const UnitRecord& unit, size_t sims) {
    std::vector<std::string> columns = {std::to_string(unit.unitId), unit.serial, unit.writeId};
    for (size_t i = 0; i < sims; ++i) {
        columns.push_back(simField(unit, i));
    }
    const std::vector<std::string> rest = {
        unit.station,
        unit.port,
        isoTime(unit.startedMs),
        isoTime(unit.finishedMs),
        toText(unit.state),
        unit.failedStep,
        unit.message,
        unit.reverifiedOf != 0 ? std::to_string(unit.reverifiedOf) : std::string()};
    columns.insert(columns.end(), rest.begin(), rest.end());
    return columns;
}

std::vector<std::string> unitHeader(size_t sims) {
    std::vector<std::string> header = {"unit", "serial", "write_id"};
    for (size_t i = 0; i < sims; ++i) {
        header.push_back("sim_" + std::to_string(i + 1));
    }
    const std::vector<std::string> rest = {"station", "port",        "started", "finished",
                                           "result",  "failed_step", "message", "reverified_of"};
    header.insert(header.end(), rest.begin(), rest.end());
    return header;
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string csvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        line += (i > 0 ? "," : "") + csvField(fields[i]);
    }
    return line + "\r\n";
}

std::string html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string cells(const std::vector<std::string>& texts, const char* tag) {
    std::string row = "<tr>";
    for (const std::string& t : texts) {
        row += std::string("<") + tag + ">" + html(t) + "</" + tag + ">";
    }
    return row + "</tr>\n";
}

struct CountRow {
    const char* state;
    int64_t serials;
    int64_t writeIds;
    int64_t units;
};

std::vector<CountRow> countRows(const BatchReport& r) {
    return {
        {"free", r.serialsFree, r.writeIdsFree, -1},
        {"reserved", r.serialsReserved, r.writeIdsReserved, unitsIn(r, UnitState::Reserved)},
        {"written", r.serialsWritten, r.writeIdsWritten, unitsIn(r, UnitState::Written)},
        {"verified", r.serialsVerified, r.writeIdsVerified, unitsIn(r, UnitState::Verified)},
        {"failed", -1, -1, unitsIn(r, UnitState::Failed)},
        {"void", r.serialsVoid, r.writeIdsVoid, unitsIn(r, UnitState::Void)},
    };
}

std::string countText(int64_t n) {
    return n < 0 ? std::string() : std::to_string(n);
}

// Right-aligned in width columns; left-aligned for a negative width.
std::string padded(const std::string& text, int width) {
    const size_t size = static_cast<size_t>(width < 0 ? -width : width);
    if (text.size() >= size) {
        return text;
    }
    const std::string fill(size - text.size(), ' ');
    return width < 0 ? text + fill : fill + text;
}

const char kStyle[] =
    "body{font-family:sans-serif;margin:1em;color:#222}"
    "table{border-collapse:collapse;margin-bottom:1.5em}"
    "th,td{border:1px solid #bbb;padding:3px 6px;text-align:left;font-size:12px;"
    "white-space:nowrap}td.msg{white-space:normal;min-width:10em}"
    "th{background:#eee}td.n{text-align:right}"
    "tr.verified td.state{background:#d8f0d8}tr.failed td.state{background:#f6d0d0}"
    "tr.void td.state{background:#e4e4e4}tr.reserved td.state,tr.written td.state"
    "{background:#fbf0c8}code{font-size:12px}";

}  // namespace

std::string isoTime(int64_t ms) {
    if (ms <= 0) {
        return "";
    }
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];  // room for any int, as the compiler counts
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

std::string reportCsv(const BatchReport& report) {
    const size_t sims = simColumns(report);
    std::string csv = csvLine(unitHeader(sims));
    for (const UnitRecord& unit : report.units) {
        csv += csvLine(unitColumns(unit, sims));
    }
    return csv;
}

std::string reportSummary(const BatchReport& report) {
    std::string text =
        "batch " + report.batch + ": " + std::to_string(report.units.size()) + " units\n";
    text += "state       serials  write IDs  units\n";
    for (const CountRow& row : countRows(report)) {
        text += padded(row.state, -10) + padded(countText(row.serials), 9) +
                padded(countText(row.writeIds), 11) + padded(countText(row.units), 7) + "\n";
    }
    for (const auto& [step, count] : report.failuresByStep) {
        text += "failed at " + step + ": " + std::to_string(count) + "\n";
    }
    return text;
}

std::string reportHtml(const BatchReport& report) {
    const std::string title = "Batch " + report.batch;
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                       html(title) + "</title><style>" + kStyle + "</style></head><body>\n";
    page += "<h1>" + html(title) + "</h1>\n<p>" + std::to_string(report.units.size()) +
            " units. Void values and units were reserved for a reader that was not verified "
            "(a failed step, or a station that stopped and was recovered); they are never "
            "handed out again.</p>\n";
    page += "<h2>Counts by state</h2>\n<table>\n";
    page += cells({"state", "serials", "write IDs", "units"}, "th");
    for (const CountRow& row : countRows(report)) {
        page += "<tr><td>" + std::string(row.state) + "</td><td class=\"n\">" +
                countText(row.serials) + "</td><td class=\"n\">" + countText(row.writeIds) +
                "</td><td class=\"n\">" + countText(row.units) + "</td></tr>\n";
    }
    page += "</table>\n<h2>Failures by step</h2>\n";
    if (report.failuresByStep.empty()) {
        page += "<p>No unit failed.</p>\n";
    } else {
        page += "<table>\n" + cells({"step", "units"}, "th");
        for (const auto& [step, count] : report.failuresByStep) {
            page += "<tr><td>" + html(step) + "</td><td class=\"n\">" + std::to_string(count) +
                    "</td></tr>\n";
        }
        page += "</table>\n";
    }
    const size_t sims = simColumns(report);
    std::vector<std::string> header = {"unit", "serial", "write ID"};
    for (size_t i = 0; i < sims; ++i) {
        header.push_back("SIM " + std::to_string(i + 1));
    }
    for (const char* name : {"station", "port", "started (UTC)", "finished", "result",
                             "failed step", "message", "earlier unit"}) {
        header.emplace_back(name);
    }
    page += "<h2>Units</h2>\n<table>\n" + cells(header, "th");
    for (const UnitRecord& unit : report.units) {
        page += std::string("<tr class=\"") + toText(unit.state) + "\"><td class=\"n\">" +
                std::to_string(unit.unitId) + "</td><td><code>" + html(unit.serial) +
                "</code></td><td><code>" + html(unit.writeId) + "</code></td>";
        for (size_t i = 0; i < sims; ++i) {
            page += "<td>" + html(simField(unit, i)) + "</td>";
        }
        // The finished time without its date when that is the start's.
        const std::string started = isoTime(unit.startedMs);
        std::string finished = isoTime(unit.finishedMs);
        if (finished.compare(0, 10, started, 0, 10) == 0) {
            finished.erase(0, 11);
        }
        auto shown = [](std::string t) {
            if (t.size() > 10 && t[10] == 'T') {
                t[10] = ' ';
            }
            return t.substr(0, t.find('.'));
        };
        page += "<td>" + html(unit.station) + "</td><td>" + html(unit.port) + "</td><td>" +
                shown(started) + "</td><td>" + shown(finished) + "</td><td class=\"state\">" +
                toText(unit.state) + "</td><td>" + html(unit.failedStep) +
                "</td><td class=\"msg\">" + html(unit.message) + "</td><td class=\"n\">" +
                (unit.reverifiedOf != 0 ? std::to_string(unit.reverifiedOf) : "") + "</td></tr>\n";
    }
    page += "</table>\n</body></html>\n";
    return page;
}

}  // namespace factory::ledger
