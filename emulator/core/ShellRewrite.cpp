#include "ShellRewrite.h"

#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "PathMap.h"

namespace emu {
namespace {

bool isPathStart(const std::string& text, size_t i) {
    return text[i] == '/' && (i == 0 || std::strchr(" \t=<>|;&'\"(:", text[i - 1]) != nullptr);
}

bool endsPath(char c) {
    return std::strchr(" \t'\";|&<>)\n", c) != nullptr;
}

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

// The text as the shell reads it inside single quotes: each ' becomes '\''.
std::string singleQuoteBody(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out;
}

std::string quoted(const std::string& text) {
    return "'" + singleQuoteBody(text) + "'";
}

// The root directory as one word at a place of the command line whose quoting is quote
// (0, ' or "), so that blanks, quotes, $ and ` in it stay part of the path.
std::string rootWord(const std::string& dir, char quote) {
    if (quote == '\'') {
        return singleQuoteBody(dir);
    }
    if (quote == 0) {
        return quoted(dir);
    }
    std::string out;
    for (char c : dir) {
        if (std::strchr("$`\"\\", c) != nullptr) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string mkcramfsProgram() {
    for (const char* path : {"/usr/sbin/mkfs.cramfs", "/sbin/mkfs.cramfs"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return "mkfs.cramfs";
}

// "mount -t TYPE DEV DIR" -> "tool mount ROOT TYPE DEV DIR".
std::string mountCommand(const std::vector<std::string>& words, const EmuRoot& root,
                         const std::string& tool) {
    std::string type = "auto";
    std::vector<std::string> operands;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "-t" && i + 1 < words.size()) {
            type = words[++i];
        } else if (words[i][0] != '-') {
            operands.push_back(words[i]);
        }
    }
    std::string line = quoted(tool) + " mount " + quoted(root.dir()) + " " + type;
    for (const std::string& operand : operands) {
        line += " " + operand;
    }
    return line;
}

std::string umountCommand(const std::vector<std::string>& words, const EmuRoot& root,
                          const std::string& tool) {
    std::string line = quoted(tool) + " umount " + quoted(root.dir());
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i][0] != '-') {
            line += " " + words[i];
        }
    }
    return line;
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

// A dd onto a device writes through the device model, as a raw write reaches the flash driver:
// "reader-emu run" starts it with the host's preload library (also under an ARM program, whose
// own library cannot load into the host's dd), which maps its paths itself. Without the tool
// its paths are mapped here.
std::string deviceCopy(const std::string& segment, const EmuRoot& root, const std::string& tool) {
    if (tool.empty()) {
        return mapPathsInText(segment, root) + " conv=notrunc";
    }
    return " " + quoted(tool) + " run " + quoted(root.dir()) + " -- " + segment + " conv=notrunc";
}

// "command dd cut N": dd copies only the first N bytes of its input, then fails, as a raw write
// cut short does.
std::string cutShortCopy(const std::string& segment, const EmuRoot& root, const std::string& tool,
                         const std::string& count) {
    const bool digits =
        !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
    std::string line = writesToDevice(wordsOf(segment)) ? deviceCopy(segment, root, tool)
                                                        : mapPathsInText(segment, root);
    return " (" + line + " iflag=count_bytes count=" + (digits ? count : "0") + "; exit 1) ";
}

std::string rewriteSegment(const std::string& segment, const EmuRoot& root, const std::string& tool,
                           const Faults& faults) {
    std::vector<std::string> words = wordsOf(segment);
    if (words.empty()) {
        return segment;
    }
    std::string program = basenameOf(words[0]);
    if (const Fault* fault = faults.find("command", program)) {
        if (fault->word(2) == "kill") {
            return " kill -KILL $$ ";
        }
        if (program == "dd" && fault->word(2) == "cut") {
            return cutShortCopy(segment, root, tool, fault->word(3));
        }
        std::string code = fault->word(3).empty() ? "1" : fault->word(3);
        return " (exit " + code + ") ";
    }
    if (program == "mount" || program == "umount") {
        if (tool.empty()) {
            return " false ";
        }
        std::string line =
            program == "mount" ? mountCommand(words, root, tool) : umountCommand(words, root, tool);
        return " " + line + " ";
    }
    if (program == "dd" && writesToDevice(words)) {
        return deviceCopy(segment, root, tool);
    }
    std::string line = mapPathsInText(segment, root);
    if (program == "mkcramfs") {
        size_t start = line.find(words[0]);
        line.replace(start, words[0].size(), mkcramfsProgram());
    }
    return line;
}

}  // namespace

std::string mapPathsInText(const std::string& text, const EmuRoot& root) {
    std::string out;
    char quote = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (!isPathStart(text, i)) {
            if (c == '\\' && quote != '\'' && i + 1 < text.size()) {
                out += text.substr(i, 2);
                i += 2;
                continue;
            }
            if (quote == 0 && (c == '\'' || c == '"')) {
                quote = c;
            } else if (c == quote) {
                quote = 0;
            }
            out += c;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !endsPath(text[end])) {
            ++end;
        }
        std::string path = text.substr(i, end - i);
        std::string reader = normalisePath(path);
        out += isReaderPath(reader) ? rootWord(root.dir(), quote) + reader : path;
        i = end;
    }
    return out;
}

std::string rewriteCommand(const std::string& command, const EmuRoot& root, const std::string& tool,
                           const Faults& faults) {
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
            out += rewriteSegment(segment, root, tool, faults);
            out += c;
            segment.clear();
        } else {
            segment += c;
        }
    }
    out += rewriteSegment(segment, root, tool, faults);
    return out;
}

}  // namespace emu
