/*
 * Turns a batch report, a batch list or an event list into text: a console summary, CSV, JSON or
 * an HTML page. Each public function builds one string from its arguments and returns it; nothing
 * here touches the ledger, a file or shared mutable state. Totals, station figures and counts by
 * state come from one set of helpers, so that summary, JSON and HTML agree on readers and yield.
 * CSV, JSON and HTML each have their own escaping function, and text from the ledger has to go
 * through the right one at the point where it is written out.
 */
#include "LedgerReport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

namespace factory::ledger {

namespace {

// The SIM information has three fields; a unit that recorded more shows them all.
constexpr size_t kSimFields = 3;

// The widest unit sets the number for the whole report, so that header and rows line up: units
// with 3 and 5 fields give 5 columns, and a report without units still has 3.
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

// A field the unit did not record comes back empty, which keeps its row as wide as the others.
std::string simField(const UnitRecord& unit, size_t i) {
    return i < unit.sim.fields.size() ? unit.sim.fields[i] : std::string();
}

// The columns of one unit, in the order of unitHeader().
std::vector<std::string> unitColumns(const UnitRecord& unit, size_t sims, bool withWriteIds) {
    // The columns are added in steps because the write ID and the number of SIM fields vary.
    // unitHeader takes the same steps, and reportJson pairs the two by position, so a column added
    // or moved in one of them has to change in the other.
    std::vector<std::string> columns = {std::to_string(unit.unitId), unit.serial};
    if (withWriteIds) {
        columns.push_back(unit.writeId);
    }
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

// Call it with the same sims and withWriteIds as unitColumns. The names count from 1, so field 0
// is sim_1.
std::vector<std::string> unitHeader(size_t sims, bool withWriteIds) {
    std::vector<std::string> header = {"unit", "serial"};
    if (withWriteIds) {
        header.emplace_back("write_id");
    }
    for (size_t i = 0; i < sims; ++i) {
        header.push_back("sim_" + std::to_string(i + 1));
    }
    const std::vector<std::string> rest = {"station", "port",        "started", "finished",
                                           "result",  "failed_step", "message", "reverified_of"};
    header.insert(header.end(), rest.begin(), rest.end());
    return header;
}

// Quoted where needed; a cell a spreadsheet would take for a formula (=, +, -, @, or a tab or
// carriage return first) starts with an apostrophe, so that it stays text.
std::string csvField(const std::string& raw) {
    std::string text = raw;
    // The apostrophe goes in before the quoting test so that it ends up inside the quotes: =1,2
    // becomes '=1,2 and is then written "'=1,2". A plain -5 gets one as well.
    if (!text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos) {
        text.insert(0, 1, '\'');
    }
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    // A quote inside the field is doubled, so a"b is written "a""b". Line breaks stay as they are,
    // since the surrounding quotes keep them part of the field.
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

// Both kinds of quote are escaped because the result also goes into title attributes. Working
// through the text once, character by character, keeps the ampersand of an entity just written
// from being escaped again.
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

// Escapes each text itself, so callers pass plain text; text already run through html() would show
// its entities on the page. The tag is written as given.
std::string cells(const std::vector<std::string>& texts, const char* tag) {
    std::string row = "<tr>";
    for (const std::string& t : texts) {
        row += std::string("<") + tag + ">" + html(t) + "</" + tag + ">";
    }
    return row + "</tr>\n";
}

// -1 marks a count that does not exist for the state, as opposed to 0: countText leaves it blank
// and reportJson writes null.
struct CountRow {
    const char* state;
    int64_t serials;
    int64_t writeIds;
    int64_t units;
};

// Units have no free state and values have no failed one, hence the -1 entries; the values of a
// failed unit count as void. Value counts come ready in the report, while unit counts are taken
// from its unit list. The order here is the row order in the summary, the JSON and the HTML page.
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
    // Length is counted in bytes, and longer text is returned whole, pushing the rest of its row
    // to the right instead of losing characters. At width 5, 42 gets three spaces before it; at
    // -5, three after it.
    const size_t size = static_cast<size_t>(width < 0 ? -width : width);
    if (text.size() >= size) {
        return text;
    }
    const std::string fill(size - text.size(), ' ');
    return width < 0 ? text + fill : fill + text;
}

// Readers are distinct serials: a reader run again (after a failure, or kept) is one reader.
struct Totals {
    // units less readers gives the re-runs: serial A run twice and serial B once make 3 units, 2
    // readers and 1 re-run.
    int64_t units = 0;
    int64_t readers = 0;
    int64_t verifiedReaders = 0;
    int64_t failed = 0;
    int64_t voided = 0;
    // 0 in both times means that none was seen.
    int64_t firstMs = 0;
    int64_t lastMs = 0;
};

void widen(Totals& totals, int64_t ms) {
    // A running unit has finishedMs 0, which must not pull the span back to 1970. As 0 in firstMs
    // means nothing seen yet, the first real time is taken as it is: 5000, 0 and 3000 give a span
    // from 3000 to 5000.
    if (ms <= 0) {
        return;
    }
    totals.firstMs = totals.firstMs == 0 ? ms : std::min(totals.firstMs, ms);
    totals.lastMs = std::max(totals.lastMs, ms);
}

// Totals of the units for which keep() holds.
template <typename Keep>
Totals totalsOf(const BatchReport& report, Keep keep) {
    Totals totals;
    // The sets count a serial once, however many units carry it. One failed and one verified unit
    // of the same serial add 2 units, 1 reader, 1 verified reader and 1 failed unit, so the failed
    // count is one of runs, not of readers left unverified.
    std::set<std::string> readers;
    std::set<std::string> verified;
    for (const UnitRecord& unit : report.units) {
        if (!keep(unit)) {
            continue;
        }
        ++totals.units;
        readers.insert(unit.serial);
        if (unit.state == UnitState::Verified) {
            verified.insert(unit.serial);
        }
        totals.failed += unit.state == UnitState::Failed ? 1 : 0;
        totals.voided += unit.state == UnitState::Void ? 1 : 0;
        widen(totals, unit.startedMs);
        widen(totals, unit.finishedMs);
    }
    totals.readers = static_cast<int64_t>(readers.size());
    totals.verifiedReaders = static_cast<int64_t>(verified.size());
    return totals;
}

Totals batchTotals(const BatchReport& report) {
    Totals totals = totalsOf(report, [](const UnitRecord&) { return true; });
    // Refusals have no unit and leave the counts alone, but they widen the span. A batch with
    // nothing but refusals has 0 readers and still shows a first and a last time.
    for (const Event& refusal : report.refusals) {
        widen(totals, refusal.atMs);
    }
    return totals;
}

std::vector<std::pair<std::string, Totals>> stationTotals(const BatchReport& report) {
    // The set gives each station once, sorted by name. Refusals are not looked at, so a station
    // that only refused readers gets no row. A serial run on two stations is a reader of each, so
    // the stations' readers can add up to more than the batch's.
    std::set<std::string> names;
    for (const UnitRecord& unit : report.units) {
        names.insert(unit.station);
    }
    std::vector<std::pair<std::string, Totals>> stations;
    stations.reserve(names.size());
    for (const std::string& name : names) {
        stations.emplace_back(
            name, totalsOf(report, [&](const UnitRecord& unit) { return unit.station == name; }));
    }
    return stations;
}

// Verified readers of all readers, in per cent with one decimal; "-" without readers.
std::string yieldText(const Totals& totals) {
    // Without this test the division below would be by zero. Verified serials are a subset of all
    // serials, so the longest result is 100.0%, well within the buffer. 2 of 3 gives 66.7%, and
    // rounding makes 9999 of 10000 show as 100.0%.
    if (totals.readers == 0) {
        return "-";
    }
    char text[16];
    std::snprintf(
        text, sizeof text, "%.1f%%",
        100.0 * static_cast<double>(totals.verifiedReaders) / static_cast<double>(totals.readers));
    return text;
}

// What a reader's port is called in a narrow column: the end of a long path.
constexpr size_t kShownPort = 18;
// Keeps the last 17 bytes behind an ellipsis, so a path of 20 characters loses its first 3.
// reportHtml puts the full port into the cell's title, where it can still be read.
std::string shortPort(const std::string& port) {
    if (port.size() <= kShownPort) {
        return port;
    }
    return "\u2026" + port.substr(port.size() - (kShownPort - 1));
}

std::string json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Used for the batch and for each station, so both have the same keys. A time that is not known is
// an empty string, not null.
std::string jsonTotals(const Totals& t) {
    return "{\"units\":" + std::to_string(t.units) + ",\"readers\":" + std::to_string(t.readers) +
           ",\"reruns\":" + std::to_string(t.units - t.readers) +
           ",\"verified_readers\":" + std::to_string(t.verifiedReaders) +
           ",\"failed_units\":" + std::to_string(t.failed) +
           ",\"void_units\":" + std::to_string(t.voided) +
           ",\"first\":" + json(isoTime(t.firstMs)) + ",\"last\":" + json(isoTime(t.lastMs)) + "}";
}

// The tr selectors name unit states, because reportHtml uses toText of the state as the row's
// class; a state text changed there loses its colour here without any error. Cells stay on one
// line except those of class msg, which hold messages and reasons and may wrap.
const char kStyle[] =
    "body{font-family:sans-serif;margin:1em;color:#222}"
    "table{border-collapse:collapse;margin-bottom:1.5em}"
    "th,td{border:1px solid #bbb;padding:3px 6px;text-align:left;font-size:12px;"
    "white-space:nowrap}td.msg{white-space:normal;min-width:10em;max-width:22em}"
    "th{background:#eee}td.n{text-align:right}"
    "tr.verified td.state{background:#d8f0d8}tr.failed td.state{background:#f6d0d0}"
    "tr.void td.state{background:#e4e4e4}tr.reserved td.state,tr.written td.state"
    "{background:#fbf0c8}code{font-size:12px}";

}  // namespace

// 0 is how the records say that a time is not set, so it gives empty text instead of a date in
// 1970. The remainder of the division supplies the milliseconds: 1500 gives
// 1970-01-01T00:00:01.500Z. reportHtml cuts this text by position, so a change of layout here has
// to be followed there.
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

std::string reportCsv(const BatchReport& report, bool withWriteIds) {
    // Taken once for the whole report, so that the header and each line have the same number of
    // fields.
    const size_t sims = simColumns(report);
    std::string csv = csvLine(unitHeader(sims, withWriteIds));
    for (const UnitRecord& unit : report.units) {
        csv += csvLine(unitColumns(unit, sims, withWriteIds));
    }
    return csv;
}

std::string reportJson(const BatchReport& report, bool withWriteIds) {
    const Totals totals = batchTotals(report);
    // The yield is a string such as 66.7% or -, while the counts inside totals are numbers.
    std::string out = "{\"batch\":" + json(report.batch) + ",\"totals\":" + jsonTotals(totals) +
                      ",\"yield\":" + json(yieldText(totals)) + ",\"states\":{";
    // Decides whether a comma goes before an entry, since JSON allows none after the last one.
    bool first = true;
    for (const CountRow& row : countRows(report)) {
        out += std::string(first ? "" : ",") + json(row.state) +
               ":{\"serials\":" + (row.serials < 0 ? "null" : std::to_string(row.serials)) +
               ",\"write_ids\":" + (row.writeIds < 0 ? "null" : std::to_string(row.writeIds)) +
               ",\"units\":" + (row.units < 0 ? "null" : std::to_string(row.units)) + "}";
        first = false;
    }
    out += "},\"failures_by_step\":{";
    for (size_t i = 0; i < report.failuresByStep.size(); ++i) {
        out += std::string(i == 0 ? "" : ",") + json(report.failuresByStep[i].first) + ":" +
               std::to_string(report.failuresByStep[i].second);
    }
    out += "},\"stations\":{";
    first = true;
    for (const auto& [name, station] : stationTotals(report)) {
        out += std::string(first ? "" : ",") + json(name) + ":" + jsonTotals(station);
        first = false;
    }
    out += "},\"refusals\":[";
    for (size_t i = 0; i < report.refusals.size(); ++i) {
        const Event& r = report.refusals[i];
        out += std::string(i == 0 ? "" : ",") + "{\"station\":" + json(r.station) +
               ",\"port\":" + json(r.port) + ",\"step\":" + json(r.step) +
               ",\"reason\":" + json(r.message) + ",\"at\":" + json(isoTime(r.atMs)) + "}";
    }
    out += "],\"units\":[";
    // The rows reuse the columns of the CSV file, so every value of a unit is a string, its id
    // included: "unit":"12". SIM fields that were not recorded appear as empty strings.
    const std::vector<std::string> header = unitHeader(simColumns(report), withWriteIds);
    for (size_t u = 0; u < report.units.size(); ++u) {
        const std::vector<std::string> columns =
            unitColumns(report.units[u], simColumns(report), withWriteIds);
        out += u == 0 ? "{" : ",{";
        for (size_t c = 0; c < columns.size(); ++c) {
            out += std::string(c == 0 ? "" : ",") + json(header[c]) + ":" + json(columns[c]);
        }
        out += "}";
    }
    return out + "]}\n";
}

std::string batchesText(const std::vector<BatchInfo>& batches, bool asJson) {
    // With no batches the JSON form is an empty array and the text form is empty.
    std::string out = asJson ? "[" : "";
    for (size_t i = 0; i < batches.size(); ++i) {
        const BatchInfo& b = batches[i];
        out += asJson ? std::string(i == 0 ? "" : ",") + "{\"name\":" + json(b.name) +
                            ",\"created\":" + json(isoTime(b.createdMs)) + "}"
                      : b.name + "\t" + isoTime(b.createdMs) + "\n";
    }
    return asJson ? out + "]\n" : out;
}

std::string eventsText(const std::vector<Event>& events, bool asJson) {
    std::string out = asJson ? "[" : "";
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (asJson) {
            out += std::string(i == 0 ? "" : ",") + "{\"at\":" + json(isoTime(e.atMs)) +
                   ",\"unit\":" + std::to_string(e.unitId) + ",\"station\":" + json(e.station) +
                   ",\"port\":" + json(e.port) + ",\"step\":" + json(e.step) +
                   ",\"ok\":" + (e.ok ? "true" : "false") + ",\"message\":" + json(e.message) + "}";
        } else {
            // An event tied to no unit shows a dash here, while the JSON form keeps the number 0.
            out += isoTime(e.atMs) + "\t" + (e.unitId != 0 ? std::to_string(e.unitId) : "-") +
                   "\t" + e.station + "\t" + e.port + "\t" + e.step + "\t" +
                   (e.ok ? "ok" : "failed") + "\t" + e.message + "\n";
        }
    }
    return asJson ? out + "]\n" : out;
}

std::string reportSummary(const BatchReport& report) {
    const Totals totals = batchTotals(report);
    std::string text = "batch " + report.batch + ": " + std::to_string(totals.readers) +
                       " readers, " + std::to_string(totals.verifiedReaders) + " verified (yield " +
                       yieldText(totals) + "); " + std::to_string(totals.units) + " units (" +
                       std::to_string(totals.units - totals.readers) + " re-runs); " +
                       std::to_string(report.refusals.size()) + " refused before drawing\n";
    // widen sets both times together, so testing one is enough.
    if (totals.firstMs != 0) {
        text += "from " + isoTime(totals.firstMs) + " to " + isoTime(totals.lastMs) + "\n";
    }
    // The widths below belong to this heading: 10 + 9 reaches the end of "serials" at column 19,
    // and 11 and 7 more reach the ends of the other two. Change a heading and its width together.
    text += "state       serials  write IDs  units\n";
    for (const CountRow& row : countRows(report)) {
        text += padded(row.state, -10) + padded(countText(row.serials), 9) +
                padded(countText(row.writeIds), 11) + padded(countText(row.units), 7) + "\n";
    }
    for (const auto& [step, count] : report.failuresByStep) {
        text += "failed at " + step + ": " + std::to_string(count) + "\n";
    }
    for (const Event& refusal : report.refusals) {
        text += "refused at " + refusal.step + " (" + refusal.station + " " + refusal.port +
                "): " + refusal.message + "\n";
    }
    const auto stations = stationTotals(report);
    if (!stations.empty()) {
        // The same rule holds here, with 14, 9, 10, 8, 8, 8 and 7 columns. A station name of more
        // than 14 bytes shifts only its own row.
        text += "station         readers  verified   units  failed    void  yield\n";
        for (const auto& [name, t] : stations) {
            text += padded(name, -14) + padded(std::to_string(t.readers), 9) +
                    padded(std::to_string(t.verifiedReaders), 10) +
                    padded(std::to_string(t.units), 8) + padded(std::to_string(t.failed), 8) +
                    padded(std::to_string(t.voided), 8) + padded(yieldText(t), 7) + "\n";
        }
    }
    return text;
}

std::string reportHtml(const BatchReport& report, bool withWriteIds) {
    const std::string title = "Batch " + report.batch;
    const Totals totals = batchTotals(report);
    // The style is written into the page and nothing is loaded from elsewhere, so the file can be
    // passed on and opened by itself.
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                       html(title) + "</title><style>" + kStyle + "</style></head><body>\n";
    page +=
        "<h1>" + html(title) + "</h1>\n<p>" + std::to_string(totals.readers) + " readers, " +
        std::to_string(totals.verifiedReaders) + " verified (yield " + yieldText(totals) + "); " +
        std::to_string(totals.units) + " units (" + std::to_string(totals.units - totals.readers) +
        " re-runs); " + std::to_string(report.refusals.size()) + " readers refused before drawing" +
        (totals.firstMs != 0 ? "; from " + isoTime(totals.firstMs) + " to " + isoTime(totals.lastMs)
                             : std::string()) +
        ".</p>\n<p>Void values and units were reserved for a reader that was not verified "
        "(a failed step, or a station that stopped and was recovered); they are never "
        "handed out again.</p>\n";
    page += "<h2>Stations</h2>\n<table>\n" + cells({"station", "readers", "verified", "yield",
                                                    "units", "failed", "void", "first", "last"},
                                                   "th");
    for (const auto& [name, t] : stationTotals(report)) {
        page += "<tr><td>" + html(name) + "</td>";
        // These texts consist of digits, a point, a percent sign or a dash, so they go in without
        // html(), unlike the station's name.
        for (const std::string& n :
             {std::to_string(t.readers), std::to_string(t.verifiedReaders), yieldText(t),
              std::to_string(t.units), std::to_string(t.failed), std::to_string(t.voided)}) {
            page += "<td class=\"n\">" + n + "</td>";
        }
        page += "<td>" + isoTime(t.firstMs) + "</td><td>" + isoTime(t.lastMs) + "</td></tr>\n";
    }
    page += "</table>\n";
    page += "<h2>Counts by state</h2>\n<table>\n";
    page += cells({"state", "serials", "write IDs", "units"}, "th");
    for (const CountRow& row : countRows(report)) {
        page += "<tr><td>" + std::string(row.state) + "</td><td class=\"n\">" +
                countText(row.serials) + "</td><td class=\"n\">" + countText(row.writeIds) +
                "</td><td class=\"n\">" + countText(row.units) + "</td></tr>\n";
    }
    page += "</table>\n<h2>Refused before drawing</h2>\n";
    if (report.refusals.empty()) {
        page += "<p>No reader was refused.</p>\n";
    } else {
        page += "<table>\n" + cells({"time (UTC)", "station", "port", "step", "reason"}, "th");
        for (const Event& r : report.refusals) {
            page += "<tr><td>" + isoTime(r.atMs) + "</td><td>" + html(r.station) +
                    "</td><td title=\"" + html(r.port) + "\">" + html(shortPort(r.port)) +
                    "</td><td>" + html(r.step) + "</td><td class=\"msg\">" + html(r.message) +
                    "</td></tr>\n";
        }
        page += "</table>\n";
    }
    page += "<h2>Failures by step</h2>\n";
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
    // The wording differs from unitHeader, so the order is kept by hand: the cells written in the
    // loop below have to follow it, with the write ID column under the same condition.
    std::vector<std::string> header = {"unit", "serial"};
    if (withWriteIds) {
        header.emplace_back("write ID");
    }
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
                "</code></td>";
        if (withWriteIds) {
            page += "<td><code>" + html(unit.writeId) + "</code></td>";
        }
        for (size_t i = 0; i < sims; ++i) {
            page += "<td>" + html(simField(unit, i)) + "</td>";
        }
        // The finished time without its date when that is the start's.
        const std::string started = isoTime(unit.startedMs);
        std::string finished = isoTime(unit.finishedMs);
        // Compares the 10 characters of the date and, when they match, removes 11, the T included:
        // 1970-01-01T00:00:01.500Z becomes 00:00:01.500Z. A running unit has an empty finished
        // time, which compare and erase at position 0 both accept.
        if (finished.compare(0, 10, started, 0, 10) == 0) {
            finished.erase(0, 11);
        }
        // Works on its own copy. Position 10 holds a T only in a full time; one already cut to the
        // clock has a digit there and is left alone. Everything from the point on is dropped, so
        // 00:00:01.500Z shows as 00:00:01, and the column heading says UTC in place of the Z.
        // Empty text has no point and stays empty.
        auto shown = [](std::string t) {
            if (t.size() > 10 && t[10] == 'T') {
                t[10] = ' ';
            }
            return t.substr(0, t.find('.'));
        };
        page += "<td>" + html(unit.station) + "</td><td title=\"" + html(unit.port) + "\">" +
                html(shortPort(unit.port)) + "</td><td>" + shown(started) + "</td><td>" +
                shown(finished) + "</td><td class=\"state\">" + toText(unit.state) + "</td><td>" +
                html(unit.failedStep) + "</td><td class=\"msg\">" + html(unit.message) +
                "</td><td class=\"n\">" +
                (unit.reverifiedOf != 0 ? std::to_string(unit.reverifiedOf) : "") + "</td></tr>\n";
    }
    page += "</table>\n</body></html>\n";
    return page;
}

}  // namespace factory::ledger
