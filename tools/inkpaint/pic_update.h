#pragma once

#include "pic_request.h"

// Fills a request record; width and height are exchanged for an odd rotation.
pic_request make_pic_request(int rotation, int mode, bool partial, int x, int y, int w, int h);

// Power on, send the area of the framebuffer memory, show it; the whole frame when w x h is
// 1024 x 600, else a rectangle. The first failing request ends the sequence.
// These return 0, or -1 after a failed request (its message printed).
int updateimg(int rotation, int mode, int x, int y, int w, int h);
// Power on, send the rectangle, update that area of the panel.
int updatepartial(int rotation, int x, int y, int w, int h, int mode);
// One update of the whole frame from what the controller holds.
int updateonly(int rotation, int mode);
// updateonly for ever.
[[noreturn]] void updateloop(int rotation, int mode);
// Full update through controller commands.
void screenupdate(int mode);
