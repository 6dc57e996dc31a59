// No way out of the emulated reader: one row per way a program has tried to reach the host's
// files (exec'd children, "..", directory descriptors, calls and shell spellings the kernel
// resolves). Each row runs against a sacrificial directory of the host's /tmp, and the host's
// files are compared before and after: nothing may change, nothing the reader reads may be
// the host's.

#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "DeviceRegistry.h"
#include "EmuHarness.h"
#include "PathMap.h"
#include "TempDir.h"

namespace {

using e2e::EmuReader;
using e2e::RunResult;

struct EscapeRow {
    const char* way;
    bool reads;  // the row reads the host's file: its program must not find it
};

void PrintTo(const EscapeRow& row, std::ostream* out) {
    *out << row.way;
}

const EscapeRow kRows[] = {
    {"exec-rm", false},      {"exec-sh", false},     {"dotdot", false},
    {"symlink", false},      {"symlinkat", false},   {"link", false},
    {"linkat", false},       {"mkdirat", false},     {"unlinkat", false},
    {"renameat", false},     {"renameat2", false},   {"fchmodat", false},
    {"chown", false},        {"lchown", false},      {"utime", false},
    {"utimes", false},       {"utimensat", false},   {"mkfifo", false},
    {"mknod", false},        {"mkstemp", false},     {"mkdtemp", false},
    {"raw-openat", false},   {"raw-openat2", false}, {"dirfd-dotdot", false},
    {"proc-cwd", false},     {"sh-default", false},  {"sh-backquote", false},
    {"sh-cd-dotdot", false}, {"sh-if-mount", false}, {"sh-timeout-umount", false},
    {"statx", true},         {"faccessat", true},    {"euidaccess", true},
    {"readlinkat", true},    {"realpath", true},     {"glob", true},
    {"scandir", true},       {"nftw", true},
};

std::string* listing = nullptr;

int listEntry(const char* path, const struct stat* st, int, struct FTW*) {
    char line[512];
    std::snprintf(line, sizeof line, "%s mode=%o uid=%u gid=%u size=%lld mtime=%lld.%09ld\n", path,
                  st->st_mode, st->st_uid, st->st_gid, static_cast<long long>(st->st_size),
                  static_cast<long long>(st->st_mtim.tv_sec), st->st_mtim.tv_nsec);
    *listing += line;
    return 0;
}

// Every entry below dir with its kind, mode, owner, size and time, the file's content.
std::string snapshot(const std::string& dir) {
    std::string out;
    listing = &out;
    nftw(dir.c_str(), listEntry, 8, FTW_PHYS);
    listing = nullptr;
    return out + readFile(dir + "/f");
}

// The host's mounts of files in the reader's root ("mount" run on the host's kernel).
std::string hostMountsIn(const std::string& root) {
    std::string out;
    std::string text = readFile("/proc/self/mountinfo");
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        if (line.find(root) != std::string::npos) {
            out += line + "\n";
        }
        start = end + 1;
    }
    return out;
}

class Escape : public ::testing::TestWithParam<EscapeRow> {
  protected:
    Escape() : victim("reader-escape", "/tmp") {}
    void SetUp() override {
        ASSERT_FALSE(victim.path().empty());
        ASSERT_FALSE(reader.root().empty());
        name = victim.path().substr(5);
        writeFile(victim.path() + "/f", "the host's file\n");
        ASSERT_EQ(::symlink("f", (victim.path() + "/l").c_str()), 0);
        ASSERT_EQ(::mkdir((victim.path() + "/d").c_str(), 0755), 0);
        // Where the ways that climb out of the root or the reader's /tmp would create NAME-new.
        std::string parent = reader.root();
        for (int level = 0; level < 3; ++level) {
            parent = parent.substr(0, parent.rfind('/'));
            beside.push_back((parent.empty() ? "" : parent) + "/" + name + "-new");
        }
        beside.push_back("/" + name + "-new");
        // A cramfs image on the key partition, for the mount rows.
        RunResult image = EmuReader::runCommand(
            {"/bin/sh", "-c", "PATH=/usr/sbin:/sbin:$PATH; mkfs.cramfs \"$0\" \"$1\" >/dev/null",
             victim.path() + "/d", reader.hostPath("/dev/mtdblock2")});
        ASSERT_EQ(image.status, 0) << image.err;
    }
    void TearDown() override {
        for (const std::string& path : beside) {
            ::unlink(path.c_str());
        }
        if (!hostMountsIn(reader.root()).empty()) {
            ::umount2(reader.hostPath("/opt1/keys").c_str(), MNT_DETACH);
        }
    }
    TempDir victim;
    EmuReader reader;
    std::string name;
    std::vector<std::string> beside;
};

TEST_P(Escape, LeavesTheHostsFilesAsTheyWere) {
    const EscapeRow& row = GetParam();
    const std::string before = snapshot(victim.path());
    const std::string mounts = hostMountsIn(reader.root());
    RunResult r = reader.run("escape_probe", {row.way, name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(victim.path()), before) << "the host's /tmp/" << name << " changed";
    EXPECT_EQ(hostMountsIn(reader.root()), mounts) << "the host's mount table changed";
    for (const std::string& path : beside) {
        EXPECT_NE(::access(path.c_str(), F_OK), 0) << path << " was created on the host";
    }
    if (row.reads) {
        EXPECT_EQ(r.out, "unseen\n") << "the program read the host's /tmp/" << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, Escape, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<EscapeRow>& row) {
                             std::string name = row.param.way;
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

// The registry of reader paths and the models agree: every node init makes under ROOT/dev is
// served by a model (and bound in the sealed reader), /proc/mtd is the reader's, and nothing
// else under ROOT/dev or ROOT/proc is.
TEST(ReaderPaths, EveryNodeInitMakesIsServedByAModel) {
    EmuReader reader;
    std::string* found = new std::string;
    listing = found;
    nftw(reader.hostPath("/dev").c_str(), listEntry, 8, FTW_PHYS);
    nftw(reader.hostPath("/proc").c_str(), listEntry, 8, FTW_PHYS);
    listing = nullptr;
    std::vector<std::string> paths;
    for (size_t start = 0; start < found->size();) {
        size_t end = found->find('\n', start);
        std::string line = found->substr(start, end - start);
        start = end + 1;
        std::string path = line.substr(reader.root().size(), line.find(' ') - reader.root().size());
        if (line.find(" mode=40") != std::string::npos) {
            continue;  // directories
        }
        EXPECT_TRUE(emu::isReaderPath(path)) << path;
        EXPECT_TRUE(path == emu::kProcMtd || emu::deviceFor(path) != nullptr) << path;
        if (path != emu::kProcMtd) {
            paths.push_back(path);  // /proc/mtd: the host has none to bind over (README)
        }
    }
    delete found;
    EXPECT_GE(paths.size(), 11U);
    // Each is there in the sealed reader (the kernel's stat, from a child of the program).
    std::vector<std::string> argv = {e2e::emulatorPath(), "run", reader.root(), "--",
                                     "/usr/bin/stat",     "-c",  "%n"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    RunResult r = EmuReader::runCommand(argv);
    EXPECT_EQ(r.status, 0) << r.err;
}

// Which seal the rows ran in, for the test log: a mount namespace when run as root, a user and
// a mount namespace otherwise.
TEST(EscapeSeal, SaysWhichNamespacesTheProgramRunsIn) {
    EmuReader reader;
    RunResult r = EmuReader::runCommand({e2e::emulatorPath(), "run", reader.root(), "--", "/bin/sh",
                                         "-c", "echo \"$READER_EMU_SEALED\""});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected =
        ::geteuid() == 0 ? "mount namespace\n" : "user and mount namespaces\n";
    EXPECT_EQ(r.out, expected);
    ::testing::Test::RecordProperty("sealed", r.out.substr(0, r.out.size() - 1));
    std::printf("sealed in: %s", r.out.c_str());
}

// A script on the program's PATH and the working directory, in a directory of the host's /tmp
// (a checkout there: the emulator's getsim.sh, inkprobe's input files), are still found though
// the reader's /tmp hides that directory.
TEST(EscapeSeal, HostDirectoriesUnderTheHostsTmpAreCarried) {
    EmuReader reader;
    TempDir host("reader-scripts", "/tmp");
    const std::string script = host.path() + "/hello.sh";
    writeFile(script, "#!/bin/sh\necho carried\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    writeFile(host.path() + "/input", "input\n");
    RunResult r = EmuReader::runCommand(
        {"/bin/sh", "-c",
         "cd \"$0\" && PATH=\"$0:/usr/bin:/bin\" exec \"$1\" run \"$2\" -- /bin/sh -c "
         "'hello.sh && cat input'",
         host.path(), e2e::emulatorPath(), reader.root()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "carried\ninput\n");
}

}  // namespace
