#include "ShellRewrite.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "PathMap.h"

namespace emu {
namespace {

std::string basenameOf(const std::string& word) {
    size_t slash = word.rfind('/');
    return slash == std::string::npos ? word : word.substr(slash + 1);
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

bool writesToDevice(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word.compare(0, 3, "of=") == 0 && isReaderPath(normalisePath(word.substr(3))) &&
            isKernelTree(normalisePath(word.substr(3)))) {
            return true;
        }
    }
    return false;
}

// "command dd cut N": dd copies only the first N bytes of its input, then fails, as a raw write
// cut short does.
std::string cutShortCopy(const std::string& segment, const std::string& count) {
    const bool digits =
        !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
    std::string line = segment;
    if (writesToDevice(wordsOf(segment))) {
        line += " conv=notrunc";
    }
    return " (" + line + " iflag=count_bytes count=" + (digits ? count : "0") + "; exit 1) ";
}

// K of a fault line that ends in "at K" (it applies to the Kth run of its program only), 0 for
// one that applies to every run, -1 for an "at" without a count.
long runOf(const Fault& fault) {
    const size_t n = fault.words.size();
    if (n < 2 || fault.words[n - 2] != "at") {
        return 0;
    }
    const std::string& count = fault.words[n - 1];
    const bool digits =
        !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
    return digits ? std::strtol(count.c_str(), nullptr, 10) : -1;
}

// The "command" fault for this run of the program: the first line that applies to every run or
// to this one.
const Fault* faultForRun(const std::string& program, const Faults& faults, const RunCount& runs) {
    const std::vector<const Fault*> lines = faults.findAll("command", program);
    if (lines.empty()) {
        return nullptr;
    }
    const long run = runs(program);
    for (const Fault* fault : lines) {
        const long at = runOf(*fault);
        if (at == 0 || at == run) {
            return fault;
        }
    }
    return nullptr;
}

std::string rewriteSegment(const std::string& segment, const Faults& faults, const RunCount& runs) {
    std::vector<std::string> words = wordsOf(segment);
    if (words.empty()) {
        return segment;
    }
    std::string program = basenameOf(words[0]);
    if (const Fault* fault = faultForRun(program, faults, runs)) {
        if (fault->word(2) == "kill") {
            return " kill -KILL $$ ";
        }
        if (program == "dd" && fault->word(2) == "cut") {
            return cutShortCopy(segment, fault->word(3));
        }
        std::string code = fault->word(3).empty() || fault->word(3) == "at" ? "1" : fault->word(3);
        return " (exit " + code + ") ";
    }
    if (program == "dd" && writesToDevice(words)) {
        return segment + " conv=notrunc";
    }
    return segment;
}

}  // namespace

std::string rewriteCommand(const std::string& command, const Faults& faults, const RunCount& runs) {
    std::string out;
    std::string segment;
    char quote = 0;
    for (char c : command) {
        if (quote != 0) {
            segment += c;
            if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            segment += c;
        } else if (c == ';' || c == '|' || c == '&' || c == '\n') {
            out += rewriteSegment(segment, faults, runs);
            out += c;
            segment.clear();
        } else {
            segment += c;
        }
    }
    out += rewriteSegment(segment, faults, runs);
    return out;
}

}  // namespace emu
