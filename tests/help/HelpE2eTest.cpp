// Help and version of every program: answered on standard output with exit status 0 before any
// device or file is touched, and the same text as the SYNOPSIS of the program's manual page.
// Also the hints of the errors a new user meets first.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness/EmuHarness.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

// A file that cannot be opened yields an empty string and no error, so callers notice it through a
// comparison that fails.
std::string readHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The SYNOPSIS block of a built manual page, as the reader of the page sees it.
std::string synopsisOf(const std::string& page) {
    std::istringstream in(readHostFile(page));
    std::string line;
    // If the heading is missing, the stream is used up here and the check for .nf below fails. The
    // returned message then names the page in the failed comparison.
    while (std::getline(in, line) && line != ".SH SYNOPSIS") {
    }
    std::getline(in, line);
    if (line != ".nf") {
        return "no SYNOPSIS block in " + page;
    }
    std::string text;
    while (std::getline(in, line) && line != ".fi") {
        // The roff request .sp stands for an empty line in the displayed page.
        if (line == ".sp") {
            line.clear();
        }
        std::string plain;
        for (size_t i = 0; i < line.size(); ++i) {
            // Undoes the roff escapes: \e prints a backslash, \& prints nothing, and for others
            // the escaped character itself is kept, so \-\-help becomes --help. A backslash at the
            // very end of a line has nothing to escape and is copied.
            if (line[i] == '\\' && i + 1 < line.size()) {
                char next = line[++i];
                plain += next == 'e' ? "\\" : next == '&' ? "" : std::string(1, next);
            } else {
                plain += line[i];
            }
        }
        text += plain + "\n";
    }
    return text;
}

std::string pagePath(const std::string& program) {
    // The service is documented among the system administration pages of section 8, the user
    // commands in section 1.
    const char* section = program == "usbfactory" ? ".8" : ".1";
    return std::string(READER_MAN_DIR) + "/" + program + section;
}

// Every file below the root with its contents, but the trace.
void snapshot(const std::string& root, const std::string& dir,
              std::map<std::string, std::string>& files) {
    // A directory that cannot be opened adds no entries and raises no error, so changes inside it
    // would go unnoticed.
    DIR* d = ::opendir((root + dir).c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        // The trace is left out at the top of the root alone, where dir is still empty; an entry
        // of that name further down is compared like others.
        if (name == "." || name == ".." || (dir.empty() && name == "trace")) {
            continue;
        }
        const std::string path = dir + "/" + name;
        if (path == "/.emu/sealed" || path == "/.emu/run") {
            continue;  // where reader-emu run builds its sealed tree, not the reader's state
        }
        struct stat st {};
        // lstat() does not follow symbolic links, so a link is recorded as itself and one that
        // points back up the tree cannot make the recursion endless.
        if (::lstat((root + path).c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // The trailing slash keeps a directory apart from a file of the same name, and the
            // entry makes a newly created empty directory show up.
            files[path + "/"] = "";
            snapshot(root, path, files);
        } else if (S_ISREG(st.st_mode)) {
            files[path] = readHostFile(root + path);
        } else {
            // Links, sockets, pipes and device nodes are recorded by type and permission bits.
            // Reading them could block or have effects of its own.
            files[path] = "mode " + std::to_string(st.st_mode);
        }
    }
    ::closedir(d);
}

// Two such maps are equal when the same paths exist with the same contents. Times and permissions
// of regular files and directories are not part of them.
std::map<std::string, std::string> rootState(const EmuReader& reader) {
    std::map<std::string, std::string> files;
    snapshot(reader.root(), "", files);
    return files;
}

// What a stream of a run must hold: the page's synopsis, the version line or nothing at all.
enum class Out { Help, Version, Empty };
enum class Where { Reader, Direct };  // run on an emulated reader, or as a PC command

struct HelpRow {
    const char* program;
    Where where;
    std::vector<std::string> args;  // "@root" stands for the reader's root
    int status;
    Out out;
    Out err;
};

// GoogleTest finds this function by its name and argument type when it prints a row. The table
// test also calls it to label the row being run.
void PrintTo(const HelpRow& row, std::ostream* out) {
    *out << row.program;
    for (const std::string& arg : row.args) {
        *out << " " << arg;
    }
}

// clang-format off
const HelpRow kRows[] = {
    {"usbfactory", Where::Reader, {"--help"}, 0, Out::Help, Out::Empty},
    {"usbfactory", Where::Reader, {"-h"}, 0, Out::Help, Out::Empty},
    {"usbfactory", Where::Reader, {"--version"}, 0, Out::Version, Out::Empty},
    {"inkprobe", Where::Reader, {"--help"}, 0, Out::Help, Out::Empty},
    {"inkprobe", Where::Reader, {"-h"}, 0, Out::Help, Out::Empty},
    {"inkprobe", Where::Reader, {"--version"}, 0, Out::Version, Out::Empty},
    // Two arguments would start the display test: the first one decides.
    {"inkprobe", Where::Reader, {"--help", "x"}, 0, Out::Help, Out::Empty},
    {"inkreg", Where::Reader, {"--help"}, 0, Out::Help, Out::Empty},
    {"inkreg", Where::Reader, {"-h"}, 0, Out::Help, Out::Empty},
    {"inkreg", Where::Reader, {"--version"}, 0, Out::Version, Out::Empty},
    {"inkpaint", Where::Reader, {"--help"}, 0, Out::Help, Out::Empty},
    {"inkpaint", Where::Reader, {"-h"}, 0, Out::Help, Out::Empty},
    {"inkpaint", Where::Reader, {"--version"}, 0, Out::Version, Out::Empty},
    {"inkpaint", Where::Reader, {"--help", "16", "clr"}, 0, Out::Help, Out::Empty},
    {"cardsign", Where::Reader, {"--help"}, 0, Out::Help, Out::Empty},
    {"cardsign", Where::Reader, {"-h"}, 0, Out::Help, Out::Empty},
    {"cardsign", Where::Reader, {"--version"}, 0, Out::Version, Out::Empty},
    // cardsign takes no arguments: any other one signs nothing.
    {"cardsign", Where::Reader, {"x"}, 1, Out::Empty, Out::Help},
    {"cardsign", Where::Reader, {"--sign"}, 1, Out::Empty, Out::Help},
    {"clocktool", Where::Reader, {"--help"}, 0, Out::Help, Out::Empty},
    {"clocktool", Where::Reader, {"-h"}, 0, Out::Help, Out::Empty},
    {"clocktool", Where::Reader, {"--version"}, 0, Out::Version, Out::Empty},
    {"factoryhost", Where::Direct, {"--help"}, 0, Out::Help, Out::Empty},
    {"factoryhost", Where::Direct, {"-h"}, 0, Out::Help, Out::Empty},
    {"factoryhost", Where::Direct, {"help"}, 0, Out::Help, Out::Empty},
    {"factoryhost", Where::Direct, {"--version"}, 0, Out::Version, Out::Empty},
    {"factoryhost", Where::Direct, {"--root", "@root", "--help"}, 0, Out::Help, Out::Empty},
    {"factoryhost", Where::Direct, {"--root", "@root", "--version"}, 0, Out::Version, Out::Empty},
    {"reader-emu", Where::Direct, {"--help"}, 0, Out::Help, Out::Empty},
    {"reader-emu", Where::Direct, {"-h"}, 0, Out::Help, Out::Empty},
    {"reader-emu", Where::Direct, {"help"}, 0, Out::Help, Out::Empty},
    {"reader-emu", Where::Direct, {"--version"}, 0, Out::Version, Out::Empty},
};
// clang-format on

// One emulated reader per program: each row's run leaves it as it was.
class HelpTable : public ::testing::TestWithParam<const char*> {};

// Runs the table rows of one program in turn and compares status, both output streams, the device
// trace and the reader's files after each run. The files are compared with a single snapshot taken
// before the first row, so a change made by one row also fails the rows after it.
TEST_P(HelpTable, AnsweredOnStandardOutputTouchingNothing) {
    const std::string program = GetParam();
    EmuReader reader;
    // Tracing is set up before the snapshot, so that what it changes below the root counts as the
    // initial state.
    reader.setTrace("all");
    const auto before = rootState(reader);
    // The expected text comes from the built manual page, so program and page cannot drift apart
    // unnoticed.
    const std::string help = synopsisOf(pagePath(program));
    const std::string version = program + " (reader-toolset) " + READER_VERSION + "\n";
    auto expected = [&](Out out) {
        return out == Out::Help ? help : out == Out::Version ? version : std::string();
    };
    int rows = 0;
    for (const HelpRow& row : kRows) {
        if (program != row.program) {
            continue;
        }
        ++rows;
        std::ostringstream name;
        PrintTo(row, &name);
        SCOPED_TRACE(name.str());
        std::vector<std::string> args;
        for (const std::string& arg : row.args) {
            // The root is known once the reader exists, so the static table holds a placeholder
            // for it.
            args.push_back(arg == "@root" ? reader.root() : arg);
        }
        RunResult result;
        if (row.where == Where::Reader) {
            result = reader.run(program, args);
        } else {
            // Any direct program other than factoryhost is taken to be the emulator, so a third
            // one in the table needs its own path here.
            std::vector<std::string> argv{program == "factoryhost" ? e2e::factoryHostPath()
                                                                   : e2e::emulatorPath()};
            argv.insert(argv.end(), args.begin(), args.end());
            result = EmuReader::runCommand(argv);
        }
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.out, expected(row.out));
        EXPECT_EQ(result.err, expected(row.err));
        EXPECT_EQ(reader.traceLines(), std::vector<std::string>{}) << "a device was used";
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print the contents of all files of
        // the root on a failure.
        EXPECT_TRUE(rootState(reader) == before) << "a file of the reader changed";
    }
    // A program in the list below without a row in the table would otherwise pass with nothing
    // tested. The opposite slip is not caught: rows of a program that is not in that list are
    // never run.
    EXPECT_GT(rows, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, HelpTable,
                         ::testing::Values("usbfactory", "inkprobe", "inkreg", "inkpaint",
                                           "cardsign", "clocktool", "factoryhost", "reader-emu"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             // GoogleTest allows letters, digits and underscores in a parameter
                             // name, so reader-emu becomes reader_emu.
                             std::string name = param.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The usage text that a wrong command line prints is where the help begins.
TEST(Help, UsageOfAWrongCommandLineIsTheHelpsFirstPart) {
    EmuReader reader;
    const RunResult inkpaint = reader.run("inkpaint", {});
    EXPECT_EQ(inkpaint.status, 1);
    // The empty string is a prefix of any text, so without this check a silent program would pass
    // the comparison below.
    ASSERT_FALSE(inkpaint.out.empty());
    // rfind() with position 0 looks at the start of the text alone, which makes it a prefix test.
    // inkpaint prints its usage on standard output, clocktool below on the error stream.
    EXPECT_EQ(synopsisOf(pagePath("inkpaint")).rfind(inkpaint.out, 0), 0u) << inkpaint.out;
    const RunResult clocktool = reader.run("clocktool", {"x"});
    EXPECT_EQ(clocktool.status, 1);
    ASSERT_FALSE(clocktool.err.empty());
    EXPECT_EQ(synopsisOf(pagePath("clocktool")).rfind(clocktool.err, 0), 0u) << clocktool.err;
}

// The words of a completion script: runs of letters, digits, '-' and '='.
std::set<std::string> wordsOf(const std::string& script) {
    std::set<std::string> words;
    std::string word;
    // The added space ends a word that reaches the end of the script, which would otherwise not be
    // inserted.
    for (char c : script + " ") {
        // isalnum() is undefined for negative values, which bytes above 0x7F have where char is
        // signed.
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '=') {
            word += c;
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    return words;
}

// The completions offer what the help names: every init option of reader-emu, every command of
// factoryhost.
TEST(Help, CompletionsOfferWhatTheHelpNames) {
    const std::string emuHelp = EmuReader::runCommand({e2e::emulatorPath(), "help"}).out;
    const std::string emuCompletion =
        readHostFile(std::string(READER_SOURCE_DIR) + "/emulator/cli/reader-emu.bash-completion");
    std::istringstream emuLines(emuHelp);
    int options = 0;
    for (std::string line; std::getline(emuLines, line);) {
        if (line.rfind("  --", 0) == 0) {
            // In "  --serial=VALUE" the equals sign is at index 10, so 9 characters from index 2
            // give "--serial=". The sign stays because wordsOf() keeps it as part of a word too.
            const std::string option = line.substr(2, line.find('=') - 1);  // "--name="
            EXPECT_EQ(wordsOf(emuCompletion).count(option), 1u) << option;
            ++options;
        }
    }
    // A lower bound, so that a new layout of the help in which no line matches fails instead of
    // checking nothing.
    EXPECT_GE(options, 5);

    const std::string hostHelp = EmuReader::runCommand({e2e::factoryHostPath(), "--help"}).out;
    const std::string hostCompletion =
        readHostFile(std::string(READER_SOURCE_DIR) + "/host/factoryhost.bash-completion");
    // If the help has no such heading, find() gives npos and substr() throws, which fails the
    // test.
    std::istringstream hostLines(hostHelp.substr(hostHelp.find("commands:\n")));
    std::string heading;
    std::getline(hostLines, heading);
    int commands = 0;
    // The command list ends at the first line that is not indented by two spaces.
    for (std::string line; std::getline(hostLines, line) && line.rfind("  ", 0) == 0;) {
        // In "  version TYPE" the next space is at index 9, so 9 - 2 = 7 characters give
        // "version". A more deeply indented line has a space at index 2 already and gives an empty
        // word.
        const std::string word = line.substr(2, line.find(' ', 2) - 2);
        if (word.empty()) {
            continue;  // a continued description
        }
        EXPECT_EQ(wordsOf(hostCompletion).count(word), 1u) << word;
        ++commands;
    }
    EXPECT_GE(commands, 9);
}

// A factoryhost that finds no service says at once which port it waits for and how long.
TEST(ErrorHints, FactoryhostSaysWhichPortItWaitsFor) {
    EmuReader reader;
    const RunResult result = EmuReader::runCommand(
        {e2e::factoryHostPath(), "--root", reader.root(), "--timeout", "50", "version", "0"});
    EXPECT_EQ(result.status, 3);
    const std::string port = reader.root() + "/.emu/usbpd.sock";
    // The error output has to begin with this line, ahead of what is reported once the 50 ms are
    // over.
    EXPECT_EQ(result.err.rfind("factoryhost: waiting up to 50 ms for the USB port " + port, 0), 0u)
        << result.err;
    EXPECT_NE(result.err.find("reader-emu run " + reader.root() + " -- usbfactory"),
              std::string::npos)
        << result.err;
}

// A mistyped root is no port that may still appear: refused at once, with the command that
// makes a reader.
TEST(ErrorHints, FactoryhostRefusesARootThatIsNoReader) {
    EmuReader reader;
    const std::string root = reader.scratch() + "/not-a-reader";
    const RunResult result = EmuReader::runCommand(
        {e2e::factoryHostPath(), "--root", root, "--timeout", "60000", "version", "0"});
    // Status 2 tells the refusal from a wait that ran out, which ends with 3 in the test above.
    // The long timeout makes a needless wait obvious.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("reader-emu init " + root), std::string::npos) << result.err;
}

TEST(ErrorHints, MissingLedgerFileNamesLedgerInit) {
    EmuReader reader;
    const std::string ledger = reader.scratch() + "/nothere.db";
    const RunResult result = EmuReader::runCommand(
        {e2e::factoryHostPath(), "ledger", "report", "--batch", "B", "--ledger", ledger});
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("factoryhost ledger init --ledger " + ledger), std::string::npos)
        << result.err;
    struct stat st {};
    // A report on a mistyped path must leave no new file behind; creating a ledger is left to the
    // init command.
    EXPECT_NE(::stat(ledger.c_str(), &st), 0) << "the ledger file was created";
}

TEST(ErrorHints, InitOptionWithoutValueIsRefused) {
    EmuReader reader;
    const std::string root = reader.scratch() + "/r2";
    const RunResult result = EmuReader::runCommand({e2e::emulatorPath(), "init", root, "--serial"});
    EXPECT_EQ(result.status, 2);
    // The whole error output is compared, so no further line may follow. The hint shows the
    // accepted form, with the value attached by an equals sign.
    EXPECT_EQ(result.err, "reader-emu init: --serial needs a value: --serial=VALUE\n");
    struct stat st {};
    EXPECT_NE(::stat(root.c_str(), &st), 0) << "the root was made";
}

}  // namespace
