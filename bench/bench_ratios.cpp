// Side-by-side timings of the toolset on the emulated reader against a bare program or script
// doing the same transport or device work, in alternating rounds of one run, so that each ratio
// holds on a noisy machine. Prints one line per figure for bench/run.sh:
//   NAME<TAB>MEASURED<TAB>BASELINE<TAB>RATIO<TAB>NOTE
//
//   bench_ratios usb EMU USBFACTORY RESPONDER
//   bench_ratios flash EMU INKPROBE REPLAY
//   bench_ratios keywrite EMU USBFACTORY

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "EmuPortTransport.h"
#include "EmuRoot.h"
#include "FactoryClient.h"
#include "Faults.h"
#include "ShellRewrite.h"

// Times the tool and a bare counterpart doing the same work, and prints both medians with their
// ratio. main picks one benchmark by its first argument and hands it the programs' absolute paths.
// Each benchmark makes its own temporary Reader, starts or runs programs under the emulator in it,
// and confirms that the work took effect before it reports. The timed actions are closures
// returning microseconds, which alternate() runs in turn so that a slow spell of the machine falls
// on all sides. Background programs belong to their Reader, whose destructor stops them and then
// deletes the directory.
extern char** environ;

namespace {

// Reads the monotonic clock, so a change of the wall clock cannot distort a measurement. Only the
// difference of two readings has a meaning.
double nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Works on its own copy, because sorting reorders the values. An even count gives the upper of the
// two middle values: {1, 2, 3, 4} gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The environment of this process, less the emulator's variables, plus extra assignments.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The first prefix includes the equals sign and so matches that one variable; the second
        // has none and matches a whole family of names.
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0 &&
            std::strncmp(*entry, "READER_EMU_", 11) != 0) {
            env.emplace_back(*entry);
        }
    }
    // The extras go in after the filter, so a READER_EMU_ variable that the caller asks for, such
    // as the trace setting in benchFlash, still reaches the program.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts a program with its output going to outPath (or /dev/null); returns its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& extraEnv = {}, const std::string& outPath = "") {
    // execve wants arrays of writable char pointers, hence the copies. The pointers refer into
    // args and env, so neither may change once the arrays are built. All of this happens before
    // the fork, leaving the child little but system calls.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment(extraEnv);
    std::vector<char*> rawArgs, rawEnv;
    for (std::string& a : args)
        rawArgs.push_back(&a[0]);
    for (std::string& e : env)
        rawEnv.push_back(&e[0]);
    rawArgs.push_back(nullptr);
    rawEnv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Opened before the chdir below, so a relative outPath is resolved against the caller's
        // directory and not against cwd.
        int out = ::open(outPath.empty() ? "/dev/null" : outPath.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // Follows the shell's convention: 126 when the directory cannot be entered, 127 when the
        // program cannot be started. _exit leaves alone the stdio buffers copied from the parent,
        // which would otherwise be written twice.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(rawArgs[0], rawArgs.data(), rawEnv.data());
        ::_exit(127);
    }
    return pid;
}

int finish(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait without the child having ended, so that case waits again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Folds both kinds of ending into one number, as shells do: a program that exits with 3 gives
    // 3, one killed by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runToEnd(const std::vector<std::string>& argv, const std::string& cwd,
             const std::vector<std::string>& extraEnv = {}, const std::string& outPath = "") {
    return finish(spawn(argv, cwd, extraEnv, outPath));
}

// Stops a background program: SIGTERM, and SIGKILL when it has not ended within two seconds.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    // 200 polls with pauses of 10 ms make up the two seconds. A successful poll also reaps the
    // child, so no zombie stays behind.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return;
        }
        timespec pause{0, 10000000};
        ::nanosleep(&pause, nullptr);
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no time limit; it collects the exit
    // status.
    finish(pid);
}

// A fresh emulated reader in a temporary directory, removed at the end.
class Reader {
  public:
    // ok_ becomes true only when both the directory and the emulator's init succeed, and callers
    // must check it before using the reader. If mkdtemp fails, root_ stays empty, which keeps the
    // destructor from running rm.
    explicit Reader(const std::string& emu) : emu_(emu) {
        char pattern[] = "/var/tmp/reader-bench-XXXXXX";  // the emulator refuses roots under /tmp
        if (::mkdtemp(pattern) != nullptr) {
            root_ = pattern;
            ok_ = runToEnd({emu_, "init", root_}, "") == 0;
        }
    }
    ~Reader() {
        // The programs run inside the root and may still write there, so they must have ended
        // before the directory is removed.
        for (pid_t pid : started_) {
            stop(pid);
        }
        if (!root_.empty()) {
            runToEnd({"/bin/rm", "-rf", root_}, "");
        }
    }
    bool ok() const { return ok_; }
    const std::string& root() const { return root_; }
    std::vector<std::string> under(const std::vector<std::string>& program) const {
        std::vector<std::string> argv = {emu_, "run", root_, "--"};
        argv.insert(argv.end(), program.begin(), program.end());
        return argv;
    }
    // Returns at once, without waiting for the program to be ready. The pid is kept so that the
    // destructor can stop it.
    void start(const std::vector<std::string>& program) {
        started_.push_back(spawn(under(program), root_));
    }

  private:
    std::string emu_;
    std::string root_;
    bool ok_ = false;
    std::vector<pid_t> started_;
};

// A baseline of zero prints the ratio 0.00 instead of dividing by it. Measured 150 against
// baseline 100 prints 1.50.
void report(const char* name, double measured, double baseline, const std::string& note) {
    std::printf("%s\t%.1f\t%.1f\t%.2f\t%s\n", name, measured, baseline,
                baseline > 0 ? measured / baseline : 0.0, note.c_str());
}

// Median of rounds of the timed actions, run one after the other in each round; each action
// returns microseconds.
std::vector<double> alternate(int rounds, const std::vector<std::function<double()>>& actions) {
    std::vector<std::vector<double>> times(actions.size());
    for (int i = 0; i < rounds; ++i) {
        // Every action runs once before any runs again, so times[a] gets one sample per round and
        // the samples of one round lie close together in time.
        for (size_t a = 0; a < actions.size(); ++a) {
            times[a].push_back(actions[a]());
        }
    }
    std::vector<double> medians;
    for (const auto& t : times) {
        medians.push_back(median(t));
    }
    return medians;
}

// Form for one tool against one baseline. The order in the braces fixes the indexes read below: 0
// is the measured side, 1 the baseline.
void alternate(int rounds, const std::function<double()>& measured,
               const std::function<double()>& baseline, double& measuredUs, double& baselineUs) {
    std::vector<double> medians = alternate(rounds, {measured, baseline});
    measuredUs = medians[0];
    baselineUs = medians[1];
}

// ---- usbfactory round trips against the bare responder ----

// Microseconds per version request, over a batch.
double versionBatch(factory::FactoryClient& client, int batch, bool& ok) {
    double start = nowUs();
    for (int i = 0; i < batch; ++i) {
        // ok can only turn from true to false here, so one flag can cover many batches. The
        // request stands before "&& ok" so that it is still sent after an earlier failure and the
        // batch keeps its length.
        ok = client.version(1).kind == factory::Reply::Payload && ok;
    }
    return (nowUs() - start) / batch;
}

int benchUsb(const std::string& emu, const std::string& usbfactory, const std::string& responder) {
    // Two separate roots, so that the service and the responder each answer on a port of their
    // own.
    Reader service(emu), bare(emu);
    if (!service.ok() || !bare.ok()) {
        return 1;
    }
    service.start({usbfactory});
    bare.start({responder});
    factory::EmuPortTransport servicePort(service.root(), {10000, 10000});
    factory::EmuPortTransport barePort(bare.root(), {10000, 10000});
    factory::FactoryClient serviceClient(servicePort), bareClient(barePort);
    bool ok = true;
    // One request to each side shows that both answer before any longer batch is started.
    versionBatch(serviceClient, 1, ok);
    versionBatch(bareClient, 1, ok);
    if (!ok) {
        std::fprintf(stderr, "bench usb: no reply (%s %s)\n", servicePort.error().c_str(),
                     barePort.error().c_str());
        return 1;
    }
    // The times of these batches are dropped, so the costs of first use stay out of the figures.
    versionBatch(serviceClient, 200, ok);
    versionBatch(bareClient, 200, ok);
    // The result is the median of 15 batch averages per side, each over 300 requests, which
    // smooths out single slow replies.
    double serviceUs = 0, bareUs = 0;
    alternate(
        15, [&] { return versionBatch(serviceClient, 300, ok); },
        [&] { return versionBatch(bareClient, 300, ok); }, serviceUs, bareUs);
    // ok has gathered the outcome of every request since the start, so one failure anywhere
    // suppresses the report.
    if (!ok) {
        std::fprintf(stderr, "bench usb: a version request failed\n");
        return 1;
    }
    report("usb-roundtrip", serviceUs, bareUs, "us per version request");
    return 0;
}

// ---- inkprobe flashwrite against a replay of its driver requests ----

bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened yields an empty text, which benchFlash then treats as a run
    // without a match.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string pseudoRandom(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    for (char& c : data) {
        // A linear congruential generator, wrapping modulo 2^32. The byte comes from bits 16 to 23
        // because the low bits of such a generator repeat quickly. Seed 1 becomes 0x41C67EA6 and
        // gives 0xC6 first; equal seeds give equal data in every run.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return data;
}

// The fb0 requests of a trace as (request, argument) words; "-" arguments become 0xFFFFFFFF.
std::vector<uint32_t> requestsOfTrace(const std::string& trace) {
    std::vector<uint32_t> words;
    std::istringstream lines(trace);
    std::string pid, device, request, arg;
    long result = 0;
    // Each line must hold five fields, the last a decimal number; reading ends at the first one
    // that does not fit. The line "7 fb0 0x4004 - 0" adds the words 0x4004 and 0xFFFFFFFF.
    while (lines >> pid >> device >> request >> arg >> result) {
        if (device != "fb0") {
            continue;
        }
        words.push_back(static_cast<uint32_t>(std::stoul(request, nullptr, 16)));
        words.push_back(arg == "-" ? 0xFFFFFFFFu
                                   : static_cast<uint32_t>(std::stoul(arg, nullptr, 16)));
    }
    return words;
}

// Runs the tool once with tracing, turns the trace into a request list, then times the tool
// against the replay of that list. Both sides thus issue the same framebuffer requests, and the
// ratio shows what the tool adds around them.
int benchFlash(const std::string& emu, const std::string& inkprobe, const std::string& replay) {
    Reader reader(emu);
    if (!reader.ok()) {
        return 1;
    }
    const std::string work = reader.root() + "/.emu/flashwork";
    ::mkdir(work.c_str(), 0755);
    // The two sizes add up to 65536 bytes, the number by which the note below divides the
    // requests.
    writeFile(work + "/cmd.bin", pseudoRandom(2182, 1));
    writeFile(work + "/lut.bin", pseudoRandom(63354, 2));
    const std::string out = work + "/inkprobe.out";
    runToEnd(reader.under({inkprobe, "flashwrite"}), work, {"READER_EMU_TRACE=fb0"}, out);
    if (readFile(out).find("data match!") == std::string::npos) {
        std::fprintf(stderr, "bench flash: flashwrite did not match:\n%s", readFile(out).c_str());
        return 1;
    }
    // Read after the traced run has ended. The timed runs are started without the trace variable,
    // so neither side pays for tracing.
    const std::vector<uint32_t> words = requestsOfTrace(readFile(reader.root() + "/trace"));
    ::unlink((reader.root() + "/trace").c_str());
    const std::string list = work + "/requests.bin";
    writeFile(list, std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4));

    // Covers the whole life of the process, including the start of the emulator, which both sides
    // share.
    auto timed = [&](const std::vector<std::string>& program) {
        double start = nowUs();
        runToEnd(reader.under(program), work);
        return nowUs() - start;
    };
    double toolUs = 0, bareUs = 0;
    alternate(
        5,
        [&] {
            return timed({inkprobe, "flashwrite"});
        },
        [&] {
            return timed({replay, list});
        },
        toolUs, bareUs);
    // Each request takes two words, so 200 words are 100 requests.
    const double requests = static_cast<double>(words.size() / 2);
    char note[128];
    std::snprintf(note, sizeof note, "us per run; %.0f driver requests, %.2f per programmed byte",
                  requests, requests / 65536.0);
    report("flashwrite", toolUs, bareUs, note);
    return 0;
}

// ---- a key-partition write against the same command lines in a shell script ----

const char kSerial[] = "BENCH-SERIAL-0123456789ABCDEFGHI";  // 32 bytes
// Differs from kSerial, so that reading the serial back tells whether a script or the service
// wrote it last. It has the same length of 32 bytes.
const char kScriptSerial[] = "SCRIPT-SERIAL-0123456789ABCDEFGH";

// Quotes text for the shell, in single quotes.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the text, adds an escaped
        // quote and opens it again: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The store's command lines for a serial-number write, as the emulator runs them inside the
// sealed reader, with the steps the store does itself (staging directory, serial file, working
// directory) in between. perLineShell runs each command line through a shell of its own, as
// system() does.
std::string keyWriteScript(bool perLineShell) {
    const emu::Faults none = emu::Faults::parse("");
    auto line = [&](const char* command) {
        // Passes the command through the emulator's own rewriting with no faults set, so the
        // script runs the same text as the service's commands.
        const std::string rewritten =
            emu::rewriteCommand(command, none, [](const std::string&) { return 1L; });
        return (perLineShell ? "/bin/sh -c " + quoted(rewritten) : rewritten) + "\n";
    };
    std::string script = line("rm -rf /tmp/key /tmp/key.img");
    script += "mkdir -m 0777 /tmp/key\n";
    // printf %s adds no newline, so the file holds exactly the 32 bytes that the read-back
    // compares.
    script += "printf %s '" + std::string(kScriptSerial) + "' > /tmp/key/serial\n";
    script += "cd /tmp\n";
    script += line("/bin/mount -t cramfs /dev/mtdblock2 /opt1/keys");
    // Carries the data file of the mounted partition over into the new image, so it must come
    // after the mount and before mkcramfs.
    script += line("cp /opt1/keys/data key/data");
    script += line("/sbin/mkcramfs key key.img");
    script += line("/bin/dd if=key.img of=/dev/mtd2");
    script += line("/usr/bin/cmp key.img /dev/mtd2");
    script += line("/bin/umount /opt1/keys");
    return script;
}

int benchKeyWrite(const std::string& emu, const std::string& usbfactory) {
    Reader reader(emu);
    if (!reader.ok()) {
        return 1;
    }
    reader.start({usbfactory});
    factory::EmuPortTransport port(reader.root(), {20000, 20000});
    factory::FactoryClient client(port);
    // The explicit length leaves out the terminating zero of the array.
    const std::vector<uint8_t> serial(kSerial, kSerial + 32);
    // An untimed write, which shows that the service answers and can store a serial before the
    // rounds begin.
    bool ok = client.setSerial(serial).ok();
    if (!ok) {
        std::fprintf(stderr, "bench keywrite: the first serial write failed: %s\n",
                     port.error().c_str());
        return 1;
    }
    const std::string script = reader.root() + "/.emu/keywrite.sh";
    const std::string perLine = reader.root() + "/.emu/keywrite-per-line.sh";
    writeFile(script, keyWriteScript(false));
    writeFile(perLine, keyWriteScript(true));

    // Each script runs in a sealed reader of its own, as the service's commands do.
    auto runScript = [&](const std::string& path) {
        double start = nowUs();
        runToEnd({emu, "run", reader.root(), "--", "/bin/sh", path}, reader.root());
        return nowUs() - start;
    };
    // The order of the actions matters twice: it fixes the indexes of us (0 service, 1 a shell per
    // line, 2 a single shell), and it puts the scripts after the service in each round, so a
    // script's serial is the last one written.
    const std::vector<double> us =
        alternate(9, {[&] {
                          double start = nowUs();
                          ok = client.setSerial(serial).ok() && ok;
                          return nowUs() - start;
                      },
                      [&] { return runScript(perLine); }, [&] { return runScript(script); }});
    // In the last round the service stores kSerial before the scripts run, so finding
    // kScriptSerial here shows that a script's write reached the partition. The scripts' exit
    // codes are not used for this.
    factory::Reply stored = client.getSerial();
    const bool scriptWrote =
        stored.kind == factory::Reply::Payload &&
        std::string(stored.payload.begin(), stored.payload.end()) == kScriptSerial;
    if (!ok || !scriptWrote) {
        std::fprintf(stderr, "bench keywrite: %s\n",
                     ok ? "the script did not store its serial" : "a serial write failed");
        return 1;
    }
    report("key-partition-write", us[0], us[2], "us per serial-number write");
    report("key-partition-write-per-line-shell", us[0], us[1],
           "the same, each script line through /bin/sh -c as system() runs it");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string what = argc > 1 ? argv[1] : "";
    // The programs start in the reader's directory: make their paths absolute.
    std::vector<std::string> paths;
    for (int i = 2; i < argc; ++i) {
        // realpath also fails for a path that does not exist, so a mistyped program name ends the
        // run here. The result is allocated with malloc and must be freed.
        char* full = ::realpath(argv[i], nullptr);
        if (full == nullptr) {
            std::fprintf(stderr, "bench_ratios: %s: %s\n", argv[i], std::strerror(errno));
            return 2;
        }
        paths.emplace_back(full);
        std::free(full);
    }
    // The count leaves out the benchmark's name. A wrong name or count falls through to the usage
    // text and exit code 2, while a benchmark that fails returns 1.
    if (what == "usb" && paths.size() == 3) {
        return benchUsb(paths[0], paths[1], paths[2]);
    }
    if (what == "flash" && paths.size() == 3) {
        return benchFlash(paths[0], paths[1], paths[2]);
    }
    if (what == "keywrite" && paths.size() == 2) {
        return benchKeyWrite(paths[0], paths[1]);
    }
    std::fprintf(stderr,
                 "usage: bench_ratios usb EMU USBFACTORY RESPONDER | flash EMU INKPROBE REPLAY | "
                 "keywrite EMU USBFACTORY\n");
    return 2;
}
