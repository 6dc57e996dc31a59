// inkpaint: test pictures, updates and power switching of the e-paper panel.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "arg_number.h"
#include "drawrect.h"
#include "fb_access.h"
#include "fb_setup.h"
#include "imgbuf.h"
#include "load_img_file.h"
#include "pic_update.h"
#include "power.h"
#include "program_help.h"
#include "usage.h"

namespace {

bool is(const char* arg, const char* word) {
    return std::strcmp(arg, word) == 0;
}

// Driver code of a command-line update mode, or -1.
int mode_code(int upmode) {
    switch (upmode) {
        case 0:
            return 0;
        case 2:
            return 1;
        case 4:
            return 3;
        case 16:
            return 2;
        default:
            return -1;
    }
}

int usage_exit() {
    Usage();
    close(fb_fd);
    return 1;
}

// Gray level n of the command line as a pixel value (n x 16, low byte kept later).
int level_of(const char* arg) {
    return static_cast<int>(static_cast<unsigned>(arg_number(arg)) * 16u);
}

// Shows the bitmap file argv[2]; the update's result goes to result. Returns -1 (nothing shown)
// for a file that cannot be opened or is not a regular file.
int show_bitmap(int argc, char** argv, int code, int* result) {
    int rotation = argc > 3 ? arg_number(argv[3]) : 0;
    int x = argc > 4 ? arg_number(argv[4]) : 0;
    int y = argc > 5 ? arg_number(argv[5]) : 0;
    int width = kFrameWidth;
    int height = kFrameHeight;
    int loaded = load_img_file(argv[2], x, y, &width, &height);
    if (loaded == kCannotOpen) {
        std::printf("%s: cannot open: %s\n", argv[2], std::strerror(errno));
        return -1;
    }
    if (loaded == kNotRegularFile) {
        std::printf("%s is not a regular file\n", argv[2]);
        return -1;
    }
    write_img_to_fb();
    *result = updateimg(rotation, code, x, y, width, height);
    return 0;
}

// "rect" or "frect" with x y w h n in argv[3] to argv[7].
int draw_rectangle(char** argv, int code, bool filled) {
    int x = arg_number(argv[3]);
    int y = arg_number(argv[4]);
    int w = arg_number(argv[5]);
    int h = arg_number(argv[6]);
    int level = level_of(argv[7]);
    if (filled) {
        drawfillrect(2, x, y, w, h, level);
    } else {
        drawrect(2, x, y, w, h, level);
    }
    return updatepartial(2, x, y, w, h, code);
}

// Exit status of a command whose driver requests failed: the panel does not show the picture,
// and a factory script must not count it as shown.
constexpr int kRequestFailed = 2;

// The picture forms: "mode clr|pattern|gray|rect|frect|FILE ...". Returns the exit status.
int picture_command(int argc, char** argv) {
    int upmode = arg_number(argv[1]);
    int code = mode_code(upmode);
    if (code < 0) {
        std::printf("parameter error upmode %d\n", upmode);
        return usage_exit();
    }
    const char* picture = argv[2];
    bool fixedRotation = is(picture, "gray") || is(picture, "rect") || is(picture, "frect");
    int rotation = !fixedRotation && argc == 4 ? arg_number(argv[3]) : 2;
    int result = 0;
    if (is(picture, "clr")) {
        makewhite();
        write_img_to_fb();
        result = updateimg(rotation, code, 0, 0, kFrameWidth, kFrameHeight);
    } else if (is(picture, "gray")) {
        if (argc < 4) {
            return usage_exit();
        }
        makegray(level_of(argv[3]));
        write_img_to_fb();
        result = updateimg(2, code, 0, 0, kFrameWidth, kFrameHeight);
    } else if (is(picture, "pattern")) {
        makepattern(rotation, code);
        write_img_to_fb();
        result = updateimg(rotation, code, 0, 0, kFrameWidth, kFrameHeight);
    } else if (is(picture, "rect") || is(picture, "frect")) {
        if (argc < 8) {
            return usage_exit();
        }
        result = draw_rectangle(argv, code, is(picture, "frect"));
    } else if (show_bitmap(argc, argv, code, &result) != 0) {
        close(fb_fd);
        return 1;
    }
    close(fb_fd);
    return result == 0 ? 0 : kRequestFailed;
}

int power_command(const char* arg) {
    if (is(arg, "pon")) {
        return power(1);
    }
    if (is(arg, "poff")) {
        return power(0);
    }
    Usage();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int answered = program_help::answer(argc, argv);
    if (answered >= 0) {
        return answered;
    }
    if (argc < 2) {
        Usage();
        return 1;
    }
    if (argc == 2) {
        return power_command(argv[1]);
    }
    int status = fb_open_and_map(&fb_fd, kFrameSize);
    if (status != 0) {
        return status;
    }
    bool once = is(argv[1], "update");
    if (once || is(argv[1], "updateloop")) {
        if (argc < 4) {
            return usage_exit();
        }
        int rotation = arg_number(argv[2]);
        int mode = arg_number(argv[3]);
        if (!once) {
            updateloop(rotation, mode);
        }
        int result = updateonly(rotation, mode);
        close(fb_fd);
        return result == 0 ? 0 : kRequestFailed;
    }
    return picture_command(argc, argv);
}
