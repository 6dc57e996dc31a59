/*
 * Builds request records for the framebuffer driver and issues them on the shared fb_fd. Updates
 * that bring new pixels run one sequence: power on, send the area, then a final request that
 * differs between updateimg and updatepartial. The repeating updates skip the first two steps and
 * issue the final request alone. screenupdate takes another path and drives the controller with
 * commands, with a ready wait after each.
 */
#include "pic_update.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

#include "bs_regs.h"
#include "fb_access.h"
#include "fb_requests.h"
#include "imgbuf.h"
#include "power.h"

namespace {

// Issues a picture request; prints the message with errno when it fails.
bool pic_ioctl(unsigned long request, pic_request* req, const char* name) {
    if (ioctl(fb_fd, request, req) < 0) {
        std::printf("fb ioctl(%s) error (%d)\n", name, errno);
        return false;
    }
    return true;
}

// Power on, send the area, then the final request (UPDATE_SCREEN or UPDATE_PIC).
int send_and_update(int rotation, int mode, bool partial, int x, int y, int w, int h,
                    unsigned long update, const char* updateName) {
    if (!power_request(fb_fd, 1)) {
        return -1;
    }
    pic_request req = make_pic_request(rotation, mode, partial, x, y, w, h);
    if (!pic_ioctl(kSendPic, &req, "SEND_PIC")) {
        return -1;
    }
    // The first request got the record by address, so the second one starts from a freshly filled
    // record, whatever the call left in the old one.
    req = make_pic_request(rotation, mode, partial, x, y, w, h);
    return pic_ioctl(update, &req, updateName) ? 0 : -1;
}

int update_whole_frame(int rotation, int mode) {
    pic_request req = make_pic_request(rotation, mode, false, 0, 0, kFrameWidth, kFrameHeight);
    return pic_ioctl(kUpdatePic, &req, "UPDATE_PIC") ? 0 : -1;
}

}  // namespace

pic_request make_pic_request(int rotation, int mode, bool partial, int x, int y, int w, int h) {
    pic_request req{};
    req.mode = static_cast<uint16_t>(mode);
    req.partial = partial ? 1 : 0;
    req.rotation = rotation;
    req.x = x;
    req.y = y;
    // Rotations 1 and 3 swap the sides: 1024 x 600 goes out as width 600, height 1024. x and y
    // stay as given.
    bool odd = (rotation & 1) != 0;
    req.width = odd ? h : w;
    req.height = odd ? w : h;
    return req;
}

int updateimg(int rotation, int mode, int x, int y, int w, int h) {
    // Size alone decides: 1024 x 599 is already a rectangle.
    bool partial = !(w == kFrameWidth && h == kFrameHeight);
    return send_and_update(rotation, mode, partial, x, y, w, h, kUpdateScreen, "UPDATE_SCREEN");
}

int updatepartial(int rotation, int x, int y, int w, int h, int mode) {
    return send_and_update(rotation, mode, true, x, y, w, h, kUpdatePic, "UPDATE_PIC");
}

int updateonly(int rotation, int mode) {
    return update_whole_frame(rotation, mode);
}

void updateloop(int rotation, int mode) {
    for (;;) {
        update_whole_frame(rotation, mode);
    }
}

void screenupdate(int mode) {
    command(BS_CMD_UPD_FULL);
    // The mode travels in the high byte: mode 2 is sent as 0x0200.
    write_data(static_cast<unsigned>(mode) << 8);
    wait_hrdy(100);
    command(BS_CMD_WAIT_DSPE_TRG);
    wait_hrdy(100);
    command(BS_CMD_WAIT_DSPE_FREND);
    wait_hrdy(100);
}
