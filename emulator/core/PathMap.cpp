/*
 * Decides which absolute paths belong to the emulated reader and brings paths into a normal form.
 * isReaderPath() joins three sources: the fixed trees, the MTD table's path and whatever a device
 * model serves. The tree tests compare text only, so callers normalise first; otherwise
 * "/opt1/../etc" would count as a path of the reader.
 */
#include "PathMap.h"

#include <cstring>
#include <vector>

#include "DeviceRegistry.h"

namespace emu {
namespace {

bool startsWith(const char* path, const char* prefix, size_t& rest) {
    size_t n = std::strlen(prefix);
    if (std::strncmp(path, prefix, n) != 0) {
        return false;
    }
    rest = n;
    return true;
}

// prefix exactly, or prefix followed by '/' and more.
bool isTree(const char* path, const char* prefix) {
    size_t n = 0;
    // The character after the prefix decides: "/tmp" and "/tmp/x" match "/tmp", "/tmpfile" does
    // not.
    return startsWith(path, prefix, n) && (path[n] == '\0' || path[n] == '/');
}

}  // namespace

const std::vector<std::string>& readerTrees() {
    // The list is never freed, so it stays usable while static objects are destroyed at exit.
    static const std::vector<std::string>* trees =
        new std::vector<std::string>{"/opt1", "/tmp", "/usr/local/vexa"};
    return *trees;
}

bool isInReaderTree(const std::string& path) {
    for (const std::string& tree : readerTrees()) {
        if (isTree(path.c_str(), tree.c_str())) {
            return true;
        }
    }
    return false;
}

bool isReaderPath(const char* path) {
    if (path == nullptr || path[0] != '/') {
        return false;
    }
    const std::string text = path;
    return isInReaderTree(text) || text == kProcMtd || deviceFor(text) != nullptr;
}

bool isReaderPath(const std::string& path) {
    return isReaderPath(path.c_str());
}

bool isKernelTree(const std::string& path) {
    return isTree(path.c_str(), "/dev") || isTree(path.c_str(), "/proc") ||
           isTree(path.c_str(), "/sys");
}

std::string normalisePath(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> names;
    size_t kept = 0;  // names that a ".." may take back (not leading ".." of a relative path)
    size_t start = 0;
    bool trailingSlash = false;
    // The bound includes path.size(), so a path ending in '/' yields one last empty name, which
    // sets trailingSlash.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string::npos ? path.size() : slash;
        std::string name = path.substr(start, end - start);
        trailingSlash = name.empty() || name == "." || name == "..";
        if (name == "..") {
            // In "/a/../../b" the first ".." removes a and the second finds kept at 0 and is
            // dropped, giving "/b". The relative "a/../../b" keeps the second one and gives
            // "../b".
            if (kept > 0) {
                names.pop_back();
                --kept;
            } else if (!absolute) {
                names.push_back(name);
            }
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
            ++kept;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : "/") + names[i];
    }
    if (out.empty()) {
        return ".";
    }
    // With no names left an absolute result is already "/", and another slash would make it "//".
    if (trailingSlash && !names.empty()) {
        out += '/';
    }
    return out;
}

}  // namespace emu
