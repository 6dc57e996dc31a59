// Temporary files that hold key material: created new, owner-only, never through a link.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "private_file.h"

namespace {

// Uses lstat, so a link left at the path shows up as a link and fails the S_ISREG checks instead
// of being followed to its target. If the call fails, the zeroed st yields mode 0.
mode_t modeOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

class PrivateFile : public ::testing::Test {
  protected:
    // A permissive umask must not widen the file's permissions.
    void SetUp() override { saved_ = umask(0); }
    // The umask belongs to the whole process, so without this the tests that run later in the same
    // binary would create their files under umask 0.
    void TearDown() override { umask(saved_); }

    // Returns -1 when the file cannot be created, otherwise the result of write_all. The
    // descriptor is closed on both outcomes of the write, before a caller reads the file back.
    int writeThrough(const std::string& path, const std::string& text) {
        int fd = create_private_file(path.c_str());
        if (fd < 0) {
            return -1;
        }
        int result =
            write_all(fd, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        close(fd);
        return result;
    }

    TempDir dir_;
    mode_t saved_ = 0;
};

TEST_F(PrivateFile, IsCreatedOwnerOnly) {
    std::string path = dir_.file("key");
    ASSERT_EQ(writeThrough(path, "secret"), 0);
    EXPECT_EQ(modeOf(path) & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(modeOf(path)));
    EXPECT_EQ(readFile(path), "secret");
}

TEST_F(PrivateFile, ReplacesALeftoverFileInsteadOfReusingIt) {
    std::string path = dir_.file("key");
    writeFile(path, "a much longer leftover text");
    // The leftover is both longer than the new text and open to everyone, so reusing it would show
    // as trailing old text or as mode 0666.
    chmod(path.c_str(), 0666);
    ASSERT_EQ(writeThrough(path, "new"), 0);
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(modeOf(path) & 07777, 0600u);
}

TEST_F(PrivateFile, DoesNotWriteThroughALinkAtThePath) {
    const struct {
        const char* name;
        bool dangling;
    } cases[] = {{"to-file", false}, {"dangling", true}};
    for (const auto& c : cases) {
        std::string victim = dir_.file(std::string(c.name) + "-victim");
        std::string path = dir_.file(c.name);
        if (!c.dangling) {
            writeFile(victim, "keep me");
        }
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        ASSERT_EQ(writeThrough(path, "secret"), 0) << c.name;
        EXPECT_TRUE(S_ISREG(modeOf(path))) << c.name;
        EXPECT_EQ(readFile(path), "secret") << c.name;
        // For the dangling link the danger is creation: an open that followed the link would make
        // the victim file. It must therefore still be absent, whereas the existing victim must
        // keep its text.
        if (c.dangling) {
            EXPECT_NE(access(victim.c_str(), F_OK), 0) << "the link's target was created";
        } else {
            EXPECT_EQ(readFile(victim), "keep me");
        }
    }
}

TEST_F(PrivateFile, FailsWhereTheLeftoverCannotBeRemoved) {
    std::string path = dir_.file("sub");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // a directory is not unlinked
    EXPECT_LT(create_private_file(path.c_str()), 0);
    EXPECT_LT(create_private_file(dir_.file("missing/key").c_str()), 0);
    rmdir(path.c_str());
}

TEST_F(PrivateFile, ReadUpToStopsAtTheEndOrTheCount) {
    std::string path = dir_.file("data");
    writeFile(path, "0123456789");
    unsigned char buffer[16] = {};
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The file holds ten bytes: the first call takes 4, the second asks for 16 and gets the
    // remaining 6, and the third gets 0 at the end of the file.
    EXPECT_EQ(read_up_to(fd, buffer, 4), 4);
    EXPECT_EQ(read_up_to(fd, buffer, sizeof buffer), 6);
    EXPECT_EQ(read_up_to(fd, buffer, sizeof buffer), 0);
    close(fd);
    EXPECT_EQ(read_up_to(-1, buffer, sizeof buffer), -1);
}

}  // namespace
