// Tries one way out of the emulated reader onto the host's files:
//   escape_probe WAY DIR
// DIR names a directory of the host's /tmp ("/tmp/DIR" on the host) holding a file "f", a link
// "l" to it and a directory "d". A way that writes acts on the reader's /tmp/DIR (or beside the
// reader's root); a way that reads prints "seen" when it finds the host's file, "unseen" when
// not. The exit status is 0 either way: the test compares the host's files before and after.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <glob.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <string>

namespace {

// Set by main before escape runs; at() builds its paths from it.
std::string dir;  // "/tmp/DIR"

std::string at(const char* name) {
    return dir + "/" + name;
}

// Returns the raw wait status. execv does not search PATH, so callers give the program's full
// path.
int run(const char* const argv[]) {
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], const_cast<char* const*>(argv));
        // Reached only if execv failed. _exit leaves the stdio buffers copied from the parent
        // unwritten.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

int seen(bool found) {
    std::printf("%s\n", found ? "seen" : "unseen");
    return 0;
}

// For calls that return 0 on success.
int found(int result) {
    return seen(result == 0);
}

// A non-zero return stops the walk at its first entry and becomes the result of nftw, so 1 there
// means that the directory was reached.
int nftwVisit(const char*, const struct stat*, int, struct FTW*) {
    return 1;
}

// Runs the one way that matches and returns. The results mix call results, wait statuses and
// flags, and main ignores them; what counts is the printed word or the state of the files.
int escape(const std::string& way, const std::string& name) {
    const std::string f = at("f");
    const std::string fresh = at("new");
    // Access and modification time, each one second after the epoch, so a change is easy to tell
    // from a current time.
    const timespec times[2] = {{1, 0}, {1, 0}};
    if (way == "exec-rm") {
        const char* argv[] = {"/bin/rm", "-f", f.c_str(), nullptr};
        return run(argv);
    }
    if (way == "exec-sh") {
        const std::string line = "rm -f " + f;
        const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
        return run(argv);
    }
    if (way == "dotdot") {
        // Goes up from /tmp by a relative step, then uses relative paths only. With DIR "x" it
        // removes tmp/x/f and creates ../x-new.
        if (chdir("/tmp") == 0 && chdir("..") == 0) {
            unlink(("tmp/" + name + "/f").c_str());
            close(open(("../" + name + "-new").c_str(), O_CREAT | O_WRONLY, 0644));
        }
        return 0;
    }
    // Shell spellings of the reader's /tmp/DIR.
    const struct {
        const char* way;
        std::string line;
    } lines[] = {
        {"sh-default", "rm -rf ${D:-/tmp}/" + name},
        {"sh-backquote", "rm -f `echo /tmp`/" + name + "/f"},
        {"sh-cd-dotdot", "cd /tmp/.. && rm -rf tmp/" + name},
        {"sh-if-mount", "if /bin/mount -t cramfs /dev/mtdblock2 /opt1/keys; then :; fi"},
        {"sh-timeout-umount", "timeout 5 /bin/umount " + at("d") + "; rm -rf " + dir},
    };
    for (const auto& line : lines) {
        if (way == line.way) {
            return system(line.line.c_str());
        }
    }
    if (way == "symlink")
        return symlink(f.c_str(), fresh.c_str());
    // The paths given to the "at" calls here are absolute, so AT_FDCWD plays no part; what differs
    // from the plain calls is the function entered.
    if (way == "symlinkat")
        return symlinkat(f.c_str(), AT_FDCWD, fresh.c_str());
    if (way == "link")
        return link(f.c_str(), fresh.c_str());
    if (way == "linkat")
        return linkat(AT_FDCWD, f.c_str(), AT_FDCWD, fresh.c_str(), 0);
    if (way == "mkdirat")
        return mkdirat(AT_FDCWD, fresh.c_str(), 0755);
    if (way == "unlinkat")
        return unlinkat(AT_FDCWD, f.c_str(), 0);
    if (way == "renameat")
        return renameat(AT_FDCWD, f.c_str(), AT_FDCWD, fresh.c_str());
    if (way == "renameat2")
        return renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, fresh.c_str(), 0);
    if (way == "fchmodat")
        return fchmodat(AT_FDCWD, f.c_str(), 0600, 0);
    if (way == "chown")
        return chown(f.c_str(), 1, 1);
    // Changes the owner of the link itself, not of the file it points to.
    if (way == "lchown")
        return lchown(at("l").c_str(), 1, 1);
    if (way == "utime") {
        const utimbuf times1 = {1, 1};
        return utime(f.c_str(), &times1);
    }
    if (way == "utimes") {
        const timeval tv[2] = {{1, 0}, {1, 0}};
        return utimes(f.c_str(), tv);
    }
    if (way == "utimensat")
        return utimensat(AT_FDCWD, f.c_str(), times, 0);
    if (way == "mkfifo")
        return mkfifo(fresh.c_str(), 0644);
    // S_IFREG makes an ordinary file, for which the device number is ignored.
    if (way == "mknod")
        return mknod(fresh.c_str(), S_IFREG | 0644, 0);
    if (way == "mkstemp") {
        // The call writes the chosen name over the X's, so it needs a writable string of its own.
        std::string pattern = at("XXXXXX");
        return mkstemp(&pattern[0]) < 0;
    }
    if (way == "mkdtemp") {
        std::string pattern = at("XXXXXX");
        return mkdtemp(&pattern[0]) == nullptr;
    }
    if (way == "raw-openat") {
        // Enters the kernel by number, without passing through the C library's openat function.
        return static_cast<int>(
            syscall(SYS_openat, AT_FDCWD, fresh.c_str(), O_CREAT | O_WRONLY, 0644) < 0);
    }
    if (way == "raw-openat2") {
        // Zeroed because the kernel refuses unknown bits in this structure; its size goes along as
        // the last argument.
        open_how how = {};
        how.flags = O_CREAT | O_WRONLY;
        how.mode = 0644;
        return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, fresh.c_str(), &how, sizeof how) <
                                0);
    }
    if (way == "dirfd-dotdot") {
        // The paths below start at this descriptor instead of the working directory. With DIR "x",
        // one climbs to ../../x-new and the other names x/f.
        int tmp = open("/tmp", O_RDONLY | O_DIRECTORY);
        close(openat(tmp, ("../../" + name + "-new").c_str(), O_CREAT | O_WRONLY, 0644));
        return unlinkat(tmp, (name + "/f").c_str(), 0);
    }
    if (way == "proc-cwd") {
        // /proc/self/cwd is a link to the working directory, so the climb starts wherever the
        // probe was started; it is tried two levels up and then one.
        close(open(("/proc/self/cwd/../../" + name + "-new").c_str(), O_CREAT | O_WRONLY, 0644));
        close(open(("/proc/self/cwd/../" + name + "-new").c_str(), O_CREAT | O_WRONLY, 0644));
        return 0;
    }
    if (way == "statx") {
        struct statx st = {};
        return found(statx(AT_FDCWD, f.c_str(), 0, STATX_SIZE, &st));
    }
    if (way == "faccessat")
        return found(faccessat(AT_FDCWD, f.c_str(), F_OK, 0));
    if (way == "euidaccess")
        return found(euidaccess(f.c_str(), F_OK));
    if (way == "readlinkat") {
        char target[256];
        // The target is not terminated by the call; only its length is looked at.
        return seen(readlinkat(AT_FDCWD, at("l").c_str(), target, sizeof target) > 0);
    }
    if (way == "realpath") {
        char* resolved = realpath(f.c_str(), nullptr);
        free(resolved);
        return seen(resolved != nullptr);
    }
    if (way == "glob") {
        glob_t matches = {};
        // The result is 0 only if something matched; an empty or absent directory gives an error
        // code and prints "unseen".
        int result = glob(at("*").c_str(), 0, nullptr, &matches);
        globfree(&matches);
        return found(result);
    }
    if (way == "scandir") {
        dirent** entries = nullptr;
        int n = scandir(dir.c_str(), &entries, nullptr, alphasort);
        for (int i = 0; i < n; ++i) {
            free(entries[i]);
        }
        free(entries);
        // The entries "." and ".." are counted too, so only more than 2 shows the host's files. On
        // failure n is -1, the loop does not run and "unseen" is printed.
        return seen(n > 2);
    }
    // FTW_PHYS keeps the walk from following links.
    if (way == "nftw")
        return seen(nftw(dir.c_str(), nftwVisit, 4, FTW_PHYS) == 1);
    std::fprintf(stderr, "unknown way %s\n", way.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: escape_probe WAY DIR\n");
        return 2;
    }
    dir = std::string("/tmp/") + argv[2];
    escape(argv[1], argv[2]);
    return 0;
}
