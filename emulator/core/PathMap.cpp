#include "PathMap.h"

#include <cctype>
#include <cstring>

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

bool isUnderRoot(const char* path, const std::string& dir) {
    return !dir.empty() && std::strncmp(path, dir.c_str(), dir.size()) == 0 &&
           (path[dir.size()] == '/' || path[dir.size()] == '\0');
}

}  // namespace emu
