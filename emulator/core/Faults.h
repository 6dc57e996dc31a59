#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EmuRoot.h"

namespace emu {

// The faults file ROOT/faults: one fault a line, words separated by blanks, '#' starts a
// comment. The first word is the kind, the second the target; the rest are arguments.
//   missing PATH                  opening PATH fails with ENOENT
//   ioctl DEVICE REQUEST ERRNO    request REQUEST (hex, or *) on DEVICE fails with ERRNO (EIO...)
//   result DEVICE REQUEST VALUE   request REQUEST (hex, or *) on DEVICE returns VALUE (decimal, 0
//                                 or more); a value the request's contract counts as failure
//                                 fails it, any other lets it do its work
//   command PROGRAM exit N        platform command PROGRAM (basename) exits with N
//   command PROGRAM kill          platform command PROGRAM is killed by SIGKILL
//   command dd cut N              dd copies only the first N bytes of its input, then exits 1
//                                 (a raw write to a partition cut short)
//   command ... at K              any of the three above, for the Kth run of PROGRAM only (runs
//                                 by the program's shell commands, counted from when the faults
//                                 file was last read); "command mount exit 1 at 1" fails the
//                                 first mount and lets the others run
//   power cut command N           the power goes as the program is about to run its Nth shell
//                                 command (counted from when the faults file was last read)
// A power cut kills the process that meets it and every process of the emulated program with
// SIGKILL, from the program that reader-emu run started down; "reader-emu reboot ROOT" then
// does what a reboot does. The flash model adds cuts inside erases and raw writes.
// Device models add kinds of their own (see each model).
struct Fault {
    std::vector<std::string> words;
    const std::string& word(size_t i) const;
};

// What the faults file makes of one device request.
struct RequestFault {
    enum Kind { kNone, kFail, kResult };
    Kind kind = kNone;
    int error = 0;   // kFail: the errno
    long value = 0;  // kResult: the request's result
};

class Faults {
  public:
    // The faults in force for this process; re-read when the file has changed since the last
    // refresh. Cheap to call between refreshes.
    static const Faults& current();
    // Re-reads ROOT/faults if it changed (called at device opens and shell commands).
    static void refresh(const EmuRoot& root);

    // The first fault of this kind and target ("*" as target in the file matches any).
    const Fault* find(const std::string& kind, const std::string& target) const;
    bool has(const std::string& kind, const std::string& target) const {
        return find(kind, target) != nullptr;
    }
    // Every fault of this kind and target, in the file's order.
    std::vector<const Fault*> findAll(const std::string& kind, const std::string& target) const;
    // The first "ioctl" or "result" line for this request of device. Called on every device
    // request: the lines are matched as parsed once by parse().
    RequestFault requestFault(const char* device, uint32_t request) const;
    // Parses the text of a faults file.
    static Faults parse(const std::string& text);
    // Counts by more events of a kind since the faults file was last read; returns the count
    // (the first event is 1).
    static long count(const std::string& event, long by = 1);
    // The number N of a "power cut WHAT N" line, or -1 when there is none.
    long powerCutAt(const std::string& what) const;

  private:
    // An "ioctl" or "result" line, parsed.
    struct RequestRule {
        std::string device;  // "*": any
        bool anyRequest = false;
        unsigned long request = 0;
        RequestFault outcome;
    };

    std::vector<Fault> faults_;
    std::vector<RequestRule> requestRules_;
};

// The power cut: kills the emulated program that this process belongs to, with everything it
// started, and this process last. The root names the program's reader.
[[noreturn]] void cutPower(const EmuRoot& root);

// errno value for a name such as "EIO" or "ENOSPC", or a decimal number; EIO when unknown.
int errnoFromName(const std::string& name);
// The name of an errno value ("EIO"), or its decimal number when it has none here.
std::string errnoName(int error);

}  // namespace emu
