#pragma once

// Both draw the low byte of value straight into the framebuffer memory (rows of 1024 pixels)
// over the picture it holds; pixels outside the 1024 x 600 frame are dropped.

// One-pixel outline: top edge, bottom edge, left edge, right edge (rotation is not used).
void drawrect(int rotation, int x, int y, int w, int h, int value);
// Rows y to y + h - 1, columns x to x + w - 1.
void drawfillrect(int rotation, int x, int y, int w, int h, int value);
