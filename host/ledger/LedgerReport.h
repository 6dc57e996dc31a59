#pragma once

#include <string>
#include <vector>

#include "Ledger.h"

namespace factory::ledger {

// A batch's report as CSV (one row per unit, a header row first), as an HTML page (readers,
// stations, counts by state, refusals, failures by step, every unit) and as one JSON object.
// Write IDs are left out unless asked for.
std::string reportCsv(const BatchReport& report, bool withWriteIds);
std::string reportHtml(const BatchReport& report, bool withWriteIds);
std::string reportJson(const BatchReport& report, bool withWriteIds);
// Readers, counts, failures, refusals and stations as plain lines, for a terminal or a log.
std::string reportSummary(const BatchReport& report);
// Events one a line (tab-separated), or as a JSON array.
std::string eventsText(const std::vector<Event>& events, bool asJson);
// Batch names and creation times one a line, or as a JSON array.
std::string batchesText(const std::vector<BatchInfo>& batches, bool asJson);

// Unix milliseconds as UTC ISO 8601 ("2026-12-18T19:20:01.123Z"); empty for 0.
std::string isoTime(int64_t ms);

}  // namespace factory::ledger
