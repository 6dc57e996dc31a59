#include "PathMap.h"

#include <cctype>
#include <cstring>
#include <vector>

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
    return startsWith(path, prefix, n) && (path[n] == '\0' || path[n] == '/');
}

bool isNode(const char* path, const char* node) {
    return std::strcmp(path, node) == 0;
}

// prefix followed by one or more decimal digits and nothing else.
bool isNumberedNode(const char* path, const char* prefix) {
    size_t n = 0;
    if (!startsWith(path, prefix, n) || path[n] == '\0') {
        return false;
    }
    for (const char* p = path + n; *p != '\0'; ++p) {
        if (std::isdigit(static_cast<unsigned char>(*p)) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool isReaderPath(const char* path) {
    if (path == nullptr || path[0] != '/') {
        return false;
    }
    return isNode(path, "/dev/usbpd") || isNode(path, "/dev/fb0") || isNode(path, "/proc/mtd") ||
           isNode(path, "/dev/rtc") || isNumberedNode(path, "/dev/mtd") ||
           isNumberedNode(path, "/dev/sg") || isNumberedNode(path, "/dev/mtdblock") ||
           isNumberedNode(path, "/dev/rtc") || isTree(path, "/dev/sdqvcard") ||
           isTree(path, "/opt1") || isTree(path, "/tmp") || isTree(path, "/usr/local/vexa");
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
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string::npos ? path.size() : slash;
        std::string name = path.substr(start, end - start);
        trailingSlash = name.empty() || name == "." || name == "..";
        if (name == "..") {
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
    if (trailingSlash && !names.empty()) {
        out += '/';
    }
    return out;
}

}  // namespace emu
