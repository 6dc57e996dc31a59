// factoryhost ledger ...: exit status, message and what the ledger holds afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "LedgerFixture.h"
#include "PgServer.h"
#include "TempDir.h"

namespace {

using factory::ledger::Ledger;
using factory::ledger::SimInfo;
using ledgertest::LedgerTest;

// GoogleTest takes ownership of the environment, so nothing here deletes it. Initializing this
// namespace-scope constant is what registers it before the tests run; the pointer itself is not
// used again.
const auto* const kPgEnvironment =
    ::testing::AddGlobalTestEnvironment(new ledgertest::PgServerEnvironment);

// What one run of the program left behind. The status stays -1 unless the child exited by itself,
// so a failed fork or a death by signal cannot pass for any exit status the tests expect.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the real binary as a child process and waits for it. Output goes to two files in dir rather
// than to pipes, so a long report cannot block on a full pipe. The file names are the same on each
// call: runs sharing a dir must follow one another, and an Outcome keeps its own copy of the text.
Outcome factoryhost(const TempDir& dir, std::vector<std::string> args) {
    const std::string out = dir.path() + "/stdout";
    const std::string err = dir.path() + "/stderr";
    args.insert(args.begin(), FACTORYHOST_PATH);
    const pid_t pid = fork();
    if (pid == 0) {
        // O_TRUNC matters because an earlier run in the same directory has left its output here.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
            // _exit, not exit: the child is a copy of the test process and must not run its exit
            // handlers or flush its buffered output a second time. 126 and 127 are statuses no
            // test expects, so a failed setup or exec shows up as a mismatch.
            _exit(126);
        }
        // execv wants mutable, null-terminated pointers. They point into the strings of args,
        // which is not touched again before the process image is replaced.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome run;
    int status = 0;
    // The test for pid > 0 keeps a failed fork away from waitpid, where -1 would mean waiting for
    // any child of the test process.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    // Read only after waitpid, when the child has finished writing.
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

// An empty part is found in every text, so the cases that expect success can carry "" as their
// message.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the command line against the ledger that the base fixture provides at location_. Tests can
// set up or check state directly through ledger_ and drive the program on the same data.
class LedgerCliTest : public LedgerTest {
  protected:
    Outcome ledger(const std::string& command, const std::vector<std::string>& options) {
        std::vector<std::string> args = {"ledger", command, "--ledger", location_};
        args.insert(args.end(), options.begin(), options.end());
        return factoryhost(dir_, args);
    }
    std::string writeFile(const std::string& name, const std::string& text) {
        // Returns the path so that a call can stand directly in an option list. The body needs the
        // leading :: because this member hides the global function of the same name.
        const std::string path = dir_.path() + "/" + name;
        ::writeFile(path, text);
        return path;
    }
};

TEST_P(LedgerCliTest, SchemaOfAnotherVersionIsRefused) {
    EXPECT_EQ(ledger("init", {}).status, 0);  // again: nothing to do
    EXPECT_EQ(
        ledger("add-serials", {"--batch", "B1", "--prefix", "S", "--first", "1", "--count", "2"})
            .status,
        0);
    // Changes the version behind the program's back, after the ledger has been shown to work with
    // batch B1.
    ledgertest::execRaw(location_, "UPDATE schema_version SET version = 3");
    for (const char* command : {"init", "report", "recover"}) {
        // init is run without --batch, the other two with it. The std::string makes this a
        // comparison of text; two const char pointers would be compared by address.
        const Outcome run = command == std::string("init") ? ledger(command, {})
                                                           : ledger(command, {"--batch", "B1"});
        EXPECT_EQ(run.status, 3) << command;
        EXPECT_TRUE(contains(run.err, "schema version is 3, newer")) << run.err;
    }
}

TEST_P(LedgerCliTest, AddSerials) {
    // Status 1 is for well-formed options whose values the ledger cannot take, 2 for a command
    // line that is itself wrong. The message is a fragment looked for in stderr.
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* message;
    };
    // The order counts, since all cases share one ledger. The first stores SN-000007 to SN-000009,
    // which the fifth then runs into at 8. In the fourth, 998 with a count of 3 ends at 1000, four
    // digits where the width is 3.
    const std::vector<Case> cases = {
        {{"--prefix", "SN-", "--first", "7", "--count", "3", "--width", "6"}, 0, ""},
        // 32 characters fill the reader's field exactly.
        {{"--prefix", std::string(28, 'P'), "--first", "1", "--count", "1", "--width", "4"}, 0, ""},
        {{"--prefix", std::string(28, 'Q'), "--first", "1", "--count", "1", "--width", "5"},
         1,
         "has 33 characters; the reader's field holds 32"},
        {{"--prefix", "SN-", "--first", "998", "--count", "3", "--width", "3"},
         1,
         "1000 does not fit 3 digits"},
        {{"--prefix", "SN-", "--first", "8", "--count", "2", "--width", "6"},
         1,
         "serial SN-000008 is already in the ledger"},
        {{"--prefix", "S N", "--first", "1", "--count", "1"}, 1, "printable characters only"},
        {{"--prefix", "SN-", "--first", "1", "--count", "0"}, 2, "--count takes"},
        {{"--prefix", "SN-", "--first", "x1", "--count", "1"}, 2, "--first takes"},
        {{"--prefix", "SN-", "--first", "0x10", "--count", "1"}, 2, "--first takes"},
        {{"--prefix", "SN-", "--first", "1", "--count", "0x2"}, 2, "--count takes"},
        {{"--prefix", "SN-", "--first", "1", "--count", "1", "--width", "0x6"}, 2, "--width takes"},
        {{"--prefix", "SN-", "--first", "1", "--count", "1", "--width", "33"}, 2, "--width takes"},
        {{"--prefix", "SN-", "--first", "1"}, 2, "add-serials needs --count"},
        {{"--prefix", "SN-", "--first", "1", "--count", "1", "--colour", "red"},
         2,
         "unknown option"},
        {{"--prefix", "SN-", "--first", "1", "--count"}, 2, "--count needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = {"--batch", "B1"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const Outcome run = ledger("add-serials", options);
        // options[1] is the prefix, which helps to tell the cases apart in a failure.
        EXPECT_EQ(run.status, c.status) << c.options[1] << " " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
    // A bad batch name is a usage error with status 2, while a space in the prefix above gives
    // status 1.
    for (const char* batch : {"", "B 1"}) {
        const Outcome run = ledger(
            "add-serials", {"--batch", batch, "--prefix", "Z", "--first", "1", "--count", "1"});
        EXPECT_EQ(run.status, 2) << batch;
        EXPECT_TRUE(contains(run.err, "a batch name is one or more printable")) << run.err;
    }
    const auto report = openLedger()->report("B1");
    // Three from the first case and one from the second. The refused range 998 to 1000 added
    // nothing, although its first two numbers fit the width.
    EXPECT_EQ(report.serialsFree, 4);  // the two good cases only
    // The batch has only serials so far; the unit allocated next is given a write ID too.
    ledger_->addWriteIds("B1", {"00000000000000A1"});
    // Serials are drawn in the order they were added, not alphabetically: the one starting with P
    // sorts before SN-000007 but came later.
    EXPECT_EQ(ledger_->allocate("B1", "st", "p").value().serial, "SN-000007");
}

TEST_P(LedgerCliTest, WriteIdFileIsImportedWholeOrNotAtAll) {
    // Lower-case digits are accepted, and so are both CRLF and LF line ends, even mixed in one
    // file.
    const std::string good = writeFile("good", "00000000000000a1\r\n00000000000000A2\n");
    ASSERT_EQ(ledger("add-writeids", {"--batch", "B1", "--file", good}).status, 0);
    struct Case {
        const char* text;
        const char* message;  // after "FILE:"
    };
    const std::vector<Case> cases = {
        {"00000000000000B1\n00000000000000B2\n0000000000000B3\n", "3: not a write ID"},
        {"00000000000000B1\n00000000000000BG\n", "2: not a write ID"},
        {"00000000000000B1\n\n00000000000000B2\n", "2: not a write ID"},
        {"00000000000000B1 \n", "1: not a write ID"},
        {"00000000000000B1\n00000000000000B2\n00000000000000B3\n00000000000000b2\n",
         "4: the write ID of line 2 again"},
        {"00000000000000B1\n0000000000000000\n", "2: a write ID of all zeros"},
        {"00000000000000B1\n00000000000000B2\n00000000000000A2\n",
         "3: this write ID is already in the ledger"},
    };
    for (const Case& c : cases) {
        const std::string file = writeFile("ids", c.text);
        const Outcome run = ledger("add-writeids", {"--batch", "B1", "--file", file});
        EXPECT_EQ(run.status, 1) << c.text;
        EXPECT_TRUE(contains(run.err, file + ":" + c.message)) << run.err;
        EXPECT_TRUE(contains(run.err, "nothing imported")) << run.err;
        // These fourteen zeros begin every full-length ID in the cases, so finding them would mean
        // that a message quotes one.
        EXPECT_FALSE(contains(run.err, "00000000000000")) << "a write ID in " << run.err;
    }
    // A file without any ID is an error, not a successful import of nothing.
    const Outcome empty =
        ledger("add-writeids", {"--batch", "B1", "--file", writeFile("none", "")});
    EXPECT_EQ(empty.status, 1);
    const Outcome missing =
        ledger("add-writeids", {"--batch", "B1", "--file", dir_.path() + "/no"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "cannot open")) << missing.err;
    // Only the two IDs of the good file. B1 and B2 stood on valid lines again and again, yet were
    // never stored.
    EXPECT_EQ(openLedger()->report("B1").writeIdsFree, 2);
}

TEST_P(LedgerCliTest, RecoverAndReport) {
    // Four serials and four write IDs give four units, paired in order: SN1 with A1, SN2 with A2
    // and so on. Their fates differ: verified, failed, left allocated, left written.
    ledger_->addSerials("B1", {"SN1", "SN2", "SN3", "SN4"});
    ledger_->addWriteIds(
        "B1", {"00000000000000A1", "00000000000000A2", "00000000000000A3", "00000000000000A4"});
    const auto good = ledger_->allocate("B1", "st-1", "/dev/sg3").value();
    ledger_->markWritten(good.unitId);
    // The quotes and the comma test the CSV quoting and the HTML escaping further down; the empty
    // third field must stay an empty column.
    ledger_->markVerified(good.unitId, SimInfo{{"8944", "IMSI \"x\", y", ""}});
    const auto bad = ledger_->allocate("B1", "st-1", "/dev/sg4").value();
    ledger_->markFailed(bad.unitId, "unlock", "result -1");
    ledger_->allocate("B1", "st-2", "port0");  // its station dies
    // Stops one step later than the unit before it, so recover meets both kinds of unfinished
    // unit.
    ledger_->markWritten(ledger_->allocate("B1", "st-2", "port1").value().unitId);

    // The leftovers moved a moment ago: only for the station named, or by force.
    const Outcome refusedRecover = ledger("recover", {"--batch", "B1"});
    EXPECT_EQ(refusedRecover.status, 1) << refusedRecover.err;
    EXPECT_TRUE(contains(refusedRecover.err, "moved within the last 5 minutes (station st-2)"))
        << refusedRecover.err;
    // Naming a station limits recover to that station. Both units of st-1 are already finished, so
    // there is nothing to void, and the leftovers of st-2 stay for the next call.
    EXPECT_TRUE(contains(ledger("recover", {"--batch", "B1", "--station", "st-1"}).out,
                         "0 unfinished units of station st-1"));
    const Outcome recovered = ledger("recover", {"--batch", "B1", "--station", "st-2"});
    EXPECT_EQ(recovered.status, 0) << recovered.err;
    EXPECT_TRUE(contains(recovered.out, "2 unfinished units of station st-2")) << recovered.out;

    // The first reader again on another station (it kept its values), with SIM fields a
    // spreadsheet would run as formulas; and a reader refused before anything was drawn.
    ledger_->recordReverified(ledger_->findVerified("B1", "SN1").value(), "st-3", "p9",
                              SimInfo{{"=1+2", "@SUM(A1)", "-3"}});
    const std::string longPort = "/tmp/emulator-roots/line-4/reader-root-port-17";
    // An event alone, with no unit allocated for it: the report counts it as refused before
    // drawing and not among the units.
    ledger_->logEvent(
        {0, "st-1", longPort, "serial", false, "the reader holds serial X9", 0, "B1"});

    const std::string csv = dir_.path() + "/r.csv";
    const std::string page = dir_.path() + "/r.html";
    ::writeFile(page, "an older page\n");
    ::chmod(page.c_str(), 0644);
    // With this mask a plainly created file would be 0644, and the old page has that mode already.
    // Finding 0600 on both shows that the report sets the mode itself, also where a file existed.
    const mode_t mask = ::umask(022);
    const Outcome report = ledger("report", {"--batch", "B1", "--csv", csv, "--html", page});
    ::umask(mask);
    ASSERT_EQ(report.status, 0) << report.err;
    for (const std::string& file : {csv, page}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    // Four readers (SN1 twice), one verified; void values: the failed unit's and the two
    // leftovers'; void units: the leftovers.
    EXPECT_TRUE(contains(report.out,
                         "batch B1: 4 readers, 1 verified (yield 25.0%); 5 units (1 "
                         "re-runs); 1 refused before drawing"))
        << report.out;
    EXPECT_TRUE(contains(report.out, "void              3          3      2")) << report.out;
    EXPECT_TRUE(contains(report.out, "failed at unlock: 1")) << report.out;
    EXPECT_TRUE(contains(report.out,
                         "refused at serial (st-1 " + longPort + "): the reader holds serial X9"))
        << report.out;
    // The yield of a station is its own: one of the two units of st-1 was verified, hence 50.0%.
    // The re-run of SN1 counts for st-3, which did it, and not for st-1.
    EXPECT_TRUE(contains(report.out,
                         "st-1                  2         1       2       1       0"
                         "  50.0%"))
        << report.out;
    EXPECT_TRUE(contains(report.out,
                         "st-3                  1         1       1       0       0"
                         " 100.0%"))
        << report.out;
    // Without --with-write-ids neither file may hold an ID; this is the start that all four of
    // them share.
    EXPECT_FALSE(contains(readFile(csv) + readFile(page), "00000000000000A")) << "write IDs";

    std::istringstream lines(readFile(csv));
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        // An assertion that ends the test, because back() on an empty string is undefined. getline
        // has removed the line feed, so a carriage return must be left: rows end in CRLF.
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        // The times vary: check they are there, then leave them out.
        const size_t started = line.find(",20");
        // Finds the comma before the start time by the century that follows it. The header has no
        // such text and is kept as it is.
        if (started != std::string::npos) {
            const std::string times = line.substr(started, 50);
            // The comma is at 0 and the date fills 1 to 10, so the T comes at 11.
            EXPECT_EQ(times[11], 'T') << line;
            // One erase takes both times. With times of 24 characters, the start fills 1 to 24,
            // its closing comma is at 25, the finish fills 26 to 49 and the next comma is at 50.
            // Searching from 26 steps over the comma at 25. A void unit has no finish time, so its
            // next comma is at 26 and only the empty field goes with it.
            line.erase(started, line.find(",", started + 26) - started);
            const size_t finished = line.find(",20", started);
            if (finished == started) {
                line.erase(started, 25);
            }
        }
        rows.push_back(line);
    }
    // Rows come in order of unit, and the IDs are taken to rise by one from the failed unit on.
    // Quotes are doubled inside a quoted field. A SIM value starting with =, @ or - gets an
    // apostrophe in front, so that a spreadsheet reads it as text. The last column of the re-run
    // names the unit first verified.
    const std::vector<std::string> expected = {
        "unit,serial,sim_1,sim_2,sim_3,station,port,started,finished,result,failed_step,"
        "message,reverified_of",
        std::to_string(good.unitId) + ",SN1,8944,\"IMSI \"\"x\"\", y\",,st-1,/dev/sg3,verified,,,",
        std::to_string(bad.unitId) + ",SN2,,,,st-1,/dev/sg4,failed,unlock,result -1,",
        std::to_string(bad.unitId + 1) +
            ",SN3,,,,st-2,port0,void,,void: the station did not finish this unit,",
        std::to_string(bad.unitId + 2) +
            ",SN4,,,,st-2,port1,void,,void: the station did not finish this unit,",
        std::to_string(bad.unitId + 3) + ",SN1,'=1+2,'@SUM(A1),'-3,st-3,p9,verified,,," +
            std::to_string(good.unitId),
    };
    EXPECT_EQ(rows, expected);
    const std::string html = readFile(page);
    EXPECT_TRUE(contains(html, "IMSI &quot;x&quot;, y")) << html;
    EXPECT_TRUE(contains(html, "<td>unlock</td><td class=\"n\">1</td>")) << html;
    // A long port shows its end, all of it on hover.
    EXPECT_TRUE(contains(html, "<td title=\"" + longPort + "\">\u2026ader-root-port-17</td>"))
        << html;

    // Asked for: the write IDs, and all of it as JSON.
    const Outcome withIds =
        ledger("report", {"--batch", "B1", "--csv", csv, "--json", "--with-write-ids"});
    ASSERT_EQ(withIds.status, 0) << withIds.err;
    // The write ID becomes a column right after the serial. SN2 with A2 also confirms that the two
    // were drawn as a pair.
    EXPECT_TRUE(contains(readFile(csv), ",SN2,00000000000000A2,")) << readFile(csv);
    // Five units are four readers and one re-run. In JSON the SIM value stays =1+2, without the
    // apostrophe the CSV adds.
    for (const char* part : {"{\"batch\":\"B1\",\"totals\":{\"units\":5,\"readers\":4,\"reruns\":1,"
                             "\"verified_readers\":1,\"failed_units\":1,\"void_units\":2,",
                             "\"yield\":\"25.0%\"", "\"failures_by_step\":{\"unlock\":1}",
                             "\"step\":\"serial\",\"reason\":\"the reader holds serial X9\"",
                             "\"write_id\":\"00000000000000A2\"", "\"sim_1\":\"=1+2\""}) {
        EXPECT_TRUE(contains(withIds.out, part)) << part << " in " << withIds.out;
    }
    const Outcome events = ledger("events", {"--batch", "B1", "--json"});
    EXPECT_EQ(events.status, 0) << events.err;
    // Recovering a unit leaves an event of its own, recorded as not ok.
    EXPECT_TRUE(contains(events.out, "\"step\":\"recover\",\"ok\":false")) << events.out;
    EXPECT_TRUE(contains(ledger("events", {"--batch", "B1"}).out,
                         "\t-\tst-1\t" + longPort + "\tserial\tfailed\tthe reader holds"));
    // A batch the ledger does not know is an error, not an empty list.
    EXPECT_EQ(ledger("events", {"--batch", "B9"}).status, 1);
    const Outcome batches = ledger("batches", {"--json"});
    // The creation time varies, so only its century is compared.
    EXPECT_TRUE(contains(batches.out, "[{\"name\":\"B1\",\"created\":\"20")) << batches.out;
}

// Repeats each TEST_P above for every entry of kBackends, with backendName labelling the runs.
INSTANTIATE_TEST_SUITE_P(Backends, LedgerCliTest, ::testing::ValuesIn(ledgertest::kBackends),
                         ledgertest::backendName);

// A password in the ledger's URL, in every form libpq takes, appears in no message: neither
// ours nor libpq's (which quotes a token it cannot decode), for either scheme's spelling.
TEST(LedgerCli, PasswordsAreNeverPrinted) {
    TempDir dir;
    const std::string server = ledgertest::sharedPgServer().directory();
    const std::string passcode = dir.path() + "/passcode";
    writeFile(passcode, "T3ST\n");
    // The URLs differ in the case of the scheme and in where the password stands: before the @ or
    // as a query parameter. The third has %zz, which is no valid percent escape, so it fails while
    // being decoded and not while connecting.
    const std::vector<std::string> urls = {
        "postgresql://factory:s3cretPW@/nodb?host=" + server + "&port=1",
        "POSTGRESQL://factory:s3cretPW@/nodb?host=" + server + "&port=1",
        "Postgres://factory:s3cret%zzPW@/nodb?host=" + server,
        "postgresql:///nodb?host=" + server + "&port=1&password=s3cretPW",
    };
    for (const std::string& url : urls) {
        // Both commands that are given a ledger URL here must keep the password out. station also
        // gets an existing root and passcode file, so that their absence is not what stops it.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"ledger", "report", "--ledger", url, "--batch", "B1"},
              std::vector<std::string>{"station", "--ledger", url, "--batch", "B1", "--root",
                                       dir.path(), "--passcode-file", passcode}}) {
            const Outcome run = factoryhost(dir, args);
            EXPECT_EQ(run.status, 3) << url << " " << run.err;
            // Without this the next check could pass for the wrong reason, such as a URL taken for
            // a file name.
            EXPECT_TRUE(contains(run.err, "PostgreSQL")) << run.err;
            EXPECT_FALSE(contains(run.err + run.out, "s3cret")) << run.err;
        }
    }
}

// The ledger file holds every write ID: it and its log are its owner's only, whatever the umask.
TEST(LedgerCli, NewLedgerFileIsOwnerOnly) {
    TempDir dir;
    const std::string path = dir.path() + "/line.db";
    // A mask that would leave a new file readable by everyone. It belongs to the whole test
    // process and is inherited by the children, so it is put back before the first assertion that
    // could end the test.
    const mode_t mask = ::umask(022);
    const Outcome init = factoryhost(dir, {"ledger", "init", "--ledger", path});
    const Outcome add = factoryhost(dir, {"ledger", "add-serials", "--ledger", path, "--batch",
                                          "B1", "--prefix", "S", "--first", "1", "--count", "1"});
    ::umask(mask);
    ASSERT_EQ(init.status, 0) << init.err;
    ASSERT_EQ(add.status, 0) << add.err;
    // SQLite keeps its write-ahead log beside the database under this suffix.
    for (const std::string& file : {path, path + "-wal"}) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        } else {
            // The log may be gone, as SQLite can remove it when the last connection closes; the
            // database itself must exist.
            EXPECT_NE(file, path) << "no ledger file";
        }
    }
}

TEST(LedgerCli, UnreachableLedgerIsExitThree) {
    TempDir dir;
    // Three ways to fail: a file that does not exist, a directory that does not exist, and a
    // socket directory where no server listens.
    const std::vector<std::vector<std::string>> runs = {
        {"ledger", "report", "--ledger", dir.path() + "/missing.db", "--batch", "B1"},
        {"ledger", "init", "--ledger", dir.path() + "/no/such/dir.db"},
        {"ledger", "recover", "--ledger", "postgresql:///x?host=" + dir.path(), "--batch", "B1"},
    };
    for (const auto& args : runs) {
        const Outcome run = factoryhost(dir, args);
        EXPECT_EQ(run.status, 3) << args[3] << " " << run.err;
        // args[1] is the subcommand, which the message must name.
        EXPECT_TRUE(contains(run.err, "factoryhost ledger: " + args[1] + ": ")) << run.err;
    }
    // Opening a missing ledger for a report must not create an empty one in its place.
    EXPECT_FALSE(std::ifstream(dir.path() + "/missing.db").good());
    EXPECT_EQ(factoryhost(dir, {"ledger"}).status, 2);
    // An unknown subcommand is a usage error with status 2, although the ledger x is not there
    // either.
    EXPECT_EQ(factoryhost(dir, {"ledger", "frobnicate", "--ledger", "x"}).status, 2);
}

}  // namespace
