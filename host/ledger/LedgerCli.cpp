/*
 * Runs the ledger's administration commands. A table row gives each command's options and its
 * function, one parser checks the words against that row, and the function then works through the
 * Ledger interface alone. Values and input files are checked before the ledger is opened, so a
 * mistyped number or a bad line leaves it untouched. Apart from init, each command opens an
 * existing ledger and checks its schema before anything else. Problems come back as an exit status
 * or as one of the two ledger exceptions, which the entry point turns into a status.
 */
#include "LedgerCli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>

#include "FactoryClient.h"
#include "HexText.h"
#include "Ledger.h"
#include "LedgerReport.h"

namespace factory::ledger {

// The extern declaration in the header gives this array external linkage; a const array at
// namespace scope would otherwise be private to its translation unit. The 5 minutes, the 16 digits
// and the exit statuses repeat constants defined below, so a change to one of those needs the same
// change in this text.
const char kLedgerUsage[] =
    "usage: factoryhost ledger COMMAND --ledger L [OPTIONS]\n"
    "ledger commands (L: a SQLite file, or a postgresql:// URL shared by a line of stations):\n"
    "  init                                 create the ledger's tables (and a new SQLite file)\n"
    "  add-serials --batch B --prefix P --first N --count C [--width W]\n"
    "                                       add serials P + N zero-padded to W digits\n"
    "  add-writeids --batch B --file F      add the write IDs in F, 16 hex digits a line\n"
    "  report --batch B [--csv F] [--html F] [--json] [--with-write-ids]\n"
    "                                       readers, yield, stations, counts by state, refusals\n"
    "                                       and failures by step (--json: all of it as JSON);\n"
    "                                       every unit into the CSV file or HTML page F (made\n"
    "                                       owner-only; write IDs only with --with-write-ids)\n"
    "  events --batch B [--json]            the batch's event log, one event a line\n"
    "  batches [--json]                     the batches of the ledger\n"
    "  recover --batch B [--station S] [--force]\n"
    "                                       make the units a stopped station (S, or any) left,\n"
    "                                       and their values, void; refused for units that\n"
    "                                       moved within the last 5 minutes unless --force\n"
    "ledger exit status: 0 done, 1 refused input, 2 bad command line, 3 ledger unreachable or\n"
    "of another schema version\n";

namespace {

constexpr int kExitOk = 0;
// Also the status when a report file cannot be written.
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnavailable = 3;
// Most serials one add-serials run adds; all of them go in one transaction.
constexpr unsigned long kMaxSerialCount = 1000000;
constexpr size_t kWriteIdDigits = 2 * kWriteIdSize;
// A unit that moved more recently than this may belong to a station that still runs.
constexpr int64_t kRecoverQuietMs = int64_t{5} * 60 * 1000;

using Options = std::map<std::string, std::string>;

// Returns the status so that a caller can report and leave in one statement. Problems that the
// option list would not help with go to refused(), which leaves the usage text out.
int usage(const std::string& problem) {
    std::fprintf(stderr, "factoryhost ledger: %s\n", problem.c_str());
    std::fputs(kLedgerUsage, stderr);
    return kExitUsage;
}

int refused(const std::string& problem) {
    std::fprintf(stderr, "factoryhost ledger: %s\n", problem.c_str());
    return kExitRefused;
}

// --name value pairs and --flag names (stored with the value "1"); every name in `required`
// must be there, every other one in `optional` or `flags`.
bool parseOptions(const std::vector<std::string>& args, const std::set<std::string>& required,
                  const std::set<std::string>& optional, const std::set<std::string>& flags,
                  Options& options, std::string& problem) {
    // args[0] is the command's name, so options start at 1. A pair takes two words, hence the step
    // of 2. A flag takes one, so its branch steps back first: a flag at 1 sets i to 0 and the loop
    // moves on to 2.
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string& name = args[i];
        if (flags.count(name) != 0) {
            if (!options.emplace(name, "1").second) {
                problem = args[0] + ": " + name + " given twice";
                return false;
            }
            --i;
            continue;
        }
        if (required.count(name) == 0 && optional.count(name) == 0) {
            problem = args[0] + ": unknown option " + name;
            return false;
        }
        // The next word is taken as the value whatever it looks like, even with leading dashes;
        // only the end of the line counts as a missing value.
        if (i + 1 >= args.size()) {
            problem = args[0] + ": " + name + " needs a value";
            return false;
        }
        // emplace leaves an existing entry alone and says so in second, which catches a repeated
        // option before either value is used.
        if (!options.emplace(name, args[i + 1]).second) {
            problem = args[0] + ": " + name + " given twice";
            return false;
        }
    }
    for (const std::string& name : required) {
        if (options.count(name) == 0) {
            problem = args[0] + " needs " + name;
            return false;
        }
    }
    return true;
}

// Printable ASCII without spaces: what a serial or a batch name may hold.
bool isPlainText(const std::string& text) {
    // Bytes from 0x80 up are refused whether char is signed or not: signed they are negative and
    // fail the first test, unsigned they lie above '~'. Empty text passes, so a caller that needs
    // at least one character tests for it separately.
    for (char c : text) {
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

// A decimal number up to limit: digits only (no sign, no 0x).
bool parseDecimal(const std::string& text, unsigned long limit, unsigned long& value) {
    // The empty test is needed because find_first_not_of finds nothing to object to in an empty
    // text.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
           parseUnsigned(text, limit, value);
}

// prefix + n, zero-padded to width digits.
std::string serialText(const std::string& prefix, unsigned long n, size_t width) {
    // A number longer than width is kept whole and width 0 pads nothing: with prefix AB and width
    // 5, 42 gives AB00042 and 123456 gives AB123456.
    std::string digits = std::to_string(n);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return prefix + digits;
}

// Opens with the default access, which creates no file. The schema check comes before any other
// call because the commands rely on the tables being there.
std::unique_ptr<Ledger> openChecked(const Options& options) {
    auto ledger = Ledger::open(options.at("--ledger"));
    ledger->checkSchema();
    return ledger;
}

int runInit(const Options& options) {
    auto ledger = Ledger::open(options.at("--ledger"), Ledger::Access::CreateFile);
    ledger->init();
    std::printf("ledger ready (schema version %d)\n", kSchemaVersion);
    return kExitOk;
}

int runAddSerials(const Options& options) {
    const std::string& prefix = options.at("--prefix");
    unsigned long first = 0;
    unsigned long count = 0;
    unsigned long width = 0;
    // The limit leaves room for the sum below: the largest first plus the largest count stays
    // under 1.000001 * 10^18, which a 64-bit unsigned long holds easily.
    if (!parseDecimal(options.at("--first"), 999999999999999999ul, first)) {
        return usage("add-serials: --first takes a number of at most 18 digits");
    }
    // A count of 0 must stop here: with first 0, first + count - 1 would wrap round to the largest
    // unsigned long, and front() and back() below need at least one serial.
    if (!parseDecimal(options.at("--count"), kMaxSerialCount, count) || count == 0) {
        return usage("add-serials: --count takes a number from 1 to 1000000");
    }
    // width stays 0 when the option is absent and then means no padding, so 0 is not accepted as a
    // given width.
    if (options.count("--width") != 0 &&
        (!parseDecimal(options.at("--width"), kSerialSize, width) || width == 0)) {
        return usage("add-serials: --width takes a number of digits from 1 to 32");
    }
    if (!isPlainText(prefix)) {
        return refused("add-serials: the prefix may hold printable characters only, no spaces");
    }
    // Both ends belong to the range: first 98 and count 5 give last 102. No number in it has more
    // digits than the last, so one test covers all; here width 2 is refused, since 100 to 102 need
    // three digits.
    const unsigned long last = first + count - 1;
    const size_t lastDigits = std::to_string(last).size();
    if (width != 0 && lastDigits > width) {
        return refused("add-serials: " + std::to_string(last) + " does not fit " +
                       std::to_string(width) + " digits");
    }
    // The last serial is also the longest, so its length decides for all. A prefix of 2 characters
    // with width 31 makes 33 and is refused.
    const std::string longest = serialText(prefix, last, width);
    if (longest.size() > kSerialSize) {
        return refused("add-serials: serial " + longest + " has " + std::to_string(longest.size()) +
                       " characters; the reader's field holds 32");
    }
    std::vector<std::string> serials;
    serials.reserve(count);
    for (unsigned long n = first; n <= last; ++n) {
        serials.push_back(serialText(prefix, n, width));
    }
    // The whole list goes in with one call, so a serial the ledger refuses keeps the others out
    // too.
    auto ledger = openChecked(options);
    const std::string& batch = options.at("--batch");
    ledger->addSerials(batch, serials);
    std::printf("added %lu serials to batch %s: %s to %s\n", count, batch.c_str(),
                serials.front().c_str(), serials.back().c_str());
    return kExitOk;
}

// The write IDs of the file, one a line, upper case; false with the problem and its line.
bool readWriteIds(const std::string& path, std::vector<std::string>& ids,
                  std::unordered_map<std::string, size_t>& lineOf, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Lets files with CRLF line ends read like those with LF. A blank line or a trailing space
        // still fails the length test below.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string where = path + ":" + std::to_string(number) + ": ";
        std::vector<uint8_t> bytes;
        if (line.size() != kWriteIdDigits || !parseHex(line, bytes)) {
            problem = where + "not a write ID of 16 hex digits";
            return false;
        }
        // Writing the bytes back gives each ID a single spelling, so the same ID in lower and
        // upper case counts as a duplicate, and the keys of lineOf equal the values sent to the
        // ledger.
        const std::string id = toHex(bytes);
        if (id == std::string(kWriteIdDigits, '0')) {
            problem = where + "a write ID of all zeros is what an unwritten reader holds";
            return false;
        }
        const auto [earlier, added] = lineOf.emplace(id, number);
        if (!added) {
            problem = where;
            problem += "the write ID of line " + std::to_string(earlier->second) + " again";
            return false;
        }
        ids.push_back(id);
    }
    // getline also stops on a read error, which would otherwise pass for the end of the file and
    // import only part of it.
    if (in.bad()) {
        problem = "cannot read " + path;
        return false;
    }
    if (ids.empty()) {
        problem = path + " holds no write ID";
        return false;
    }
    return true;
}

int runAddWriteIds(const Options& options) {
    const std::string& path = options.at("--file");
    std::vector<std::string> ids;
    std::unordered_map<std::string, size_t> lineOf;
    std::string problem;
    if (!readWriteIds(path, ids, lineOf, problem)) {
        return refused("add-writeids: " + problem + "; nothing imported");
    }
    auto ledger = openChecked(options);
    const std::string& batch = options.at("--batch");
    // The ledger knows values, not lines, so lineOf turns the refused value back into its place in
    // the file. A refusal that names no value from the file goes on unchanged to runLedgerCommand.
    try {
        ledger->addWriteIds(batch, ids);
    } catch (const LedgerRefused& e) {
        const auto line = lineOf.find(e.value());
        if (line == lineOf.end()) {
            throw;
        }
        return refused("add-writeids: " + path + ":" + std::to_string(line->second) +
                       ": this write ID is already in the ledger; nothing imported");
    }
    std::printf("added %zu write IDs to batch %s\n", ids.size(), batch.c_str());
    return kExitOk;
}

// A report holds what a line made: readable by its owner only, whatever the umask, and an
// existing file is made so too.
bool writeText(const std::string& path, const std::string& text) {
    // The mode given to open counts only for a new file and is reduced by the umask. fchmod
    // therefore sets it in both cases, before any text is written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
    // write may take only part of the text, so each round goes on from done. A call interrupted by
    // a signal is repeated; any other result of 0 or less ends the loop as a failure.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    const int error = errno;
    if (fd >= 0 && ::close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "factoryhost ledger: cannot write %s: %s\n", path.c_str(),
                     std::strerror(error));
    }
    return ok;
}

int runReport(const Options& options) {
    auto ledger = openChecked(options);
    // Read once, so that the screen and both files show the same state. A CSV file that cannot be
    // written ends the command before the HTML page is tried, with the summary already printed.
    const BatchReport report = ledger->report(options.at("--batch"));
    const bool withWriteIds = options.count("--with-write-ids") != 0;
    if (options.count("--json") != 0) {
        std::fputs(reportJson(report, withWriteIds).c_str(), stdout);
    } else {
        std::fputs(reportSummary(report).c_str(), stdout);
    }
    if (options.count("--csv") != 0 &&
        !writeText(options.at("--csv"), reportCsv(report, withWriteIds))) {
        return kExitRefused;
    }
    if (options.count("--html") != 0 &&
        !writeText(options.at("--html"), reportHtml(report, withWriteIds))) {
        return kExitRefused;
    }
    return kExitOk;
}

int runEvents(const Options& options) {
    auto ledger = openChecked(options);
    const std::string& batch = options.at("--batch");
    // Refuses an unknown batch by name, so that a mistyped one does not look like a batch without
    // events.
    ledger->checkBatch(batch);
    std::fputs(eventsText(ledger->events(batch), options.count("--json") != 0).c_str(), stdout);
    return kExitOk;
}

int runBatches(const Options& options) {
    auto ledger = openChecked(options);
    std::fputs(batchesText(ledger->batches(), options.count("--json") != 0).c_str(), stdout);
    return kExitOk;
}

int runRecover(const Options& options) {
    auto ledger = openChecked(options);
    const std::string& batch = options.at("--batch");
    // Empty text stands for every station. In that case recover refuses units that moved within
    // the last 300000 ms, and --force turns this check off by passing 0.
    const std::string station = options.count("--station") != 0 ? options.at("--station") : "";
    const int64_t made =
        ledger->recover(batch, station, options.count("--force") != 0 ? 0 : kRecoverQuietMs);
    // The temporary string behind c_str() lives until the whole printf call ends, so the pointer
    // stays valid.
    std::printf("batch %s: %lld unfinished units%s and their values made void\n", batch.c_str(),
                static_cast<long long>(made),
                station.empty() ? "" : (" of station " + station).c_str());
    return kExitOk;
}

// The parser guarantees the required names, so run may call at() on them directly. A name moved to
// optional or flags needs a count() test in its function.
struct Command {
    const char* name;
    std::set<std::string> required;
    std::set<std::string> optional;
    std::set<std::string> flags;
    int (*run)(const Options&);
};

// A new command needs a row here, its function and its lines in the usage text; the parser and the
// dispatch work from the row.
const Command kCommands[] = {
    {"init", {"--ledger"}, {}, {}, runInit},
    {"add-serials",
     {"--ledger", "--batch", "--prefix", "--first", "--count"},
     {"--width"},
     {},
     runAddSerials},
    {"add-writeids", {"--ledger", "--batch", "--file"}, {}, {}, runAddWriteIds},
    {"report",
     {"--ledger", "--batch"},
     {"--csv", "--html"},
     {"--json", "--with-write-ids"},
     runReport},
    {"events", {"--ledger", "--batch"}, {}, {"--json"}, runEvents},
    {"batches", {"--ledger"}, {}, {"--json"}, runBatches},
    {"recover", {"--ledger", "--batch"}, {"--station"}, {"--force"}, runRecover},
};

}  // namespace

int runLedgerCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        return usage("no ledger command");
    }
    const Command* command = nullptr;
    for (const Command& c : kCommands) {
        if (args[0] == c.name) {
            command = &c;
        }
    }
    if (command == nullptr) {
        return usage("unknown ledger command " + args[0]);
    }
    Options options;
    std::string problem;
    if (!parseOptions(args, command->required, command->optional, command->flags, options,
                      problem)) {
        return usage(problem);
    }
    // Done once for every command that takes a batch. Empty text is tested on its own because
    // isPlainText lets it through.
    if (options.count("--batch") != 0 &&
        (options.at("--batch").empty() || !isPlainText(options.at("--batch")))) {
        return usage(args[0] + ": a batch name is one or more printable characters, no spaces");
    }
    // The two exceptions are siblings under runtime_error, so the order of the handlers does not
    // matter. Anything else, such as bad_alloc, passes through to the caller.
    try {
        return command->run(options);
    } catch (const LedgerUnavailable& e) {
        std::fprintf(stderr, "factoryhost ledger: %s: %s\n", args[0].c_str(), e.what());
        return kExitUnavailable;
    } catch (const LedgerRefused& e) {
        std::fprintf(stderr, "factoryhost ledger: %s: %s\n", args[0].c_str(), e.what());
        return kExitRefused;
    }
}

}  // namespace factory::ledger
