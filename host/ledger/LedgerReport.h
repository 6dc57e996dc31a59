#pragma once

#include <string>

#include "Ledger.h"

namespace factory::ledger {

// A batch's report as CSV (one row per unit, a header row first) and as an HTML page (counts
// by state, failures by step, every unit).
std::string reportCsv(const BatchReport& report);
std::string reportHtml(const BatchReport& report);
// The counts and failures as plain lines, for a terminal or a log.
std::string reportSummary(const BatchReport& report);

// Unix milliseconds as UTC ISO 8601 ("2026-12-18T19:20:01.123Z"); empty for 0.
std::string isoTime(int64_t ms);

}  // namespace factory::ledger
