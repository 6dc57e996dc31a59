/*
 * Keeps the usage text as a fixed table and prints it in table order on standard output.
 */
#include "usage.h"

#include <cstdio>

// The count in usage.h and this list must change together. A 31st string would not compile with a
// count of 30, while a list shorter than the count would end in null pointers that Usage passes to
// puts.
const char* const usage_lines[kUsageLineCount] = {
    "inkpaint: mode filename|pattern|clr rot x y",
    " mode       update mode 0:clear 2:B/W 4:4gray 16:16gray ",
    " filename   load bitpmap filename. set instead of pattern or clr",
    " pattern    make gray pattern. set instead of pattern or clr",
    " clr        clear screen. set  instead of filename or pattern ",
    " rot        rotation. 0:0 degree,1:90 degree,2:180 degree,3:270 degree",
    "inkpaint: mode gray n",
    " draw gray",
    " mode       update mode 0:clear 2:B/W 4:4gray 16:16gray ",
    " gray       make gray.",
    " n          gray value.(0-15)",
    "inkpaint: mode rect x y w h n",
    " draw Rectangle",
    " mode       update mode 0:clear 2:B/W 4:4gray 16:16gray ",
    " x          start x ",
    " y          start y ",
    " w          width ",
    " h          height ",
    " n          gray value.(0-15)",
    "inkpaint: mode frect x y w h n",
    " draw Filled-Rectangle",
    " mode       update mode 0:clear 2:B/W 4:4gray 16:16gray ",
    " x          start x ",
    " y          start y ",
    " w          width ",
    " h          height ",
    " n          gray value.(0-15)",
    "inkpaint: pon|poff",
    " pon        Broadsheet Power ON",
    " poff       Broadsheet Power OFF",
};

void Usage() {
    for (const char* line : usage_lines) {
        // puts adds the line end that the strings leave out.
        std::puts(line);
    }
}
