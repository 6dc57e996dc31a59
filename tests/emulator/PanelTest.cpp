// Panel geometry (rotations, clipping), the update modes' levels and the PNG writer.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Panel.h"
#include "PngWriter.h"
#include "TempDir.h"

namespace {

using emu::Rect;

TEST(PanelGeometryTest, RotatedRectCoversExactlyTheRotatedPixels) {
    struct Frame {
        int w, h;
    } frames[] = {{1024, 600}, {600, 1024}, {7, 5}};
    const Rect area{2, 1, 3, 2};
    for (const Frame& f : frames) {
        for (int r = 0; r < 4; ++r) {
            SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h) + " rotation " +
                         std::to_string(r));
            Rect turned = emu::rotateRect(r, f.w, f.h, area);
            EXPECT_EQ(turned.w * turned.h, area.w * area.h);
            for (int y = area.y; y < area.y + area.h; ++y) {
                for (int x = area.x; x < area.x + area.w; ++x) {
                    int px = -1;
                    int py = -1;
                    emu::rotatePoint(r, f.w, f.h, x, y, &px, &py);
                    EXPECT_GE(px, turned.x);
                    EXPECT_LT(px, turned.x + turned.w);
                    EXPECT_GE(py, turned.y);
                    EXPECT_LT(py, turned.y + turned.h);
                    EXPECT_LT(px, emu::rotatedWidth(r, f.w, f.h));
                    EXPECT_LT(py, emu::rotatedHeight(r, f.w, f.h));
                }
            }
        }
    }
}

TEST(PanelGeometryTest, QuarterTurnsAreClockwise) {
    struct Case {
        int r;
        int x, y;  // where the top-left pixel of a 1024 x 600 frame lands
    } cases[] = {{0, 0, 0}, {1, 599, 0}, {2, 1023, 599}, {3, 0, 1023}};
    for (const Case& c : cases) {
        int x = -1;
        int y = -1;
        emu::rotatePoint(c.r, 1024, 600, 0, 0, &x, &y);
        EXPECT_EQ(x, c.x) << c.r;
        EXPECT_EQ(y, c.y) << c.r;
    }
}

TEST(PanelGeometryTest, ClipKeepsAreasInsideTheFrame) {
    struct Case {
        Rect in;
        Rect out;
    } cases[] = {
        {{10, 20, 100, 50}, {10, 20, 100, 50}},
        {{-5, -6, 10, 10}, {0, 0, 5, 4}},
        {{1000, 590, 100, 100}, {1000, 590, 24, 10}},
        {{2000, 0, 10, 10}, {0, 0, 0, 0}},
        {{0, 0, -1, 10}, {0, 0, 0, 0}},
        {{0x7FFFFFF0, 0, 0x7FFFFFFF, 1}, {0, 0, 0, 0}},  // no overflow in x + w
    };
    for (const Case& c : cases) {
        Rect r = emu::clipRect(c.in, 1024, 600);
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
        EXPECT_EQ(r.w, c.out.w);
        EXPECT_EQ(r.h, c.out.h);
    }
}

TEST(PanelLevelsTest, EachModeShowsItsNumberOfLevels) {
    struct Case {
        int mode;
        size_t levels;
    } cases[] = {{0, 1}, {1, 2}, {2, 16}, {3, 4}};
    for (const Case& c : cases) {
        std::vector<bool> seen(256, false);
        size_t count = 0;
        for (int v = 0; v < 256; ++v) {
            int level = emu::panelLevel(c.mode, static_cast<uint8_t>(v));
            ASSERT_GE(level, 0);
            if (!seen[level]) {
                seen[level] = true;
                ++count;
            }
        }
        EXPECT_EQ(count, c.levels) << "mode " << c.mode;
        EXPECT_TRUE(seen[0xFF]);
    }
    EXPECT_EQ(emu::panelLevel(4, 0x80), -1);
    std::vector<uint8_t> panel(emu::kPanelBytes, 0x42);
    std::vector<uint8_t> image(emu::kPanelBytes, 0x00);
    EXPECT_FALSE(emu::renderUpdate(panel.data(), image.data(), 4, {0, 0, 1024, 600}));
    EXPECT_EQ(panel[0], 0x42);
}

// Reads an 8-bit gray PNG back with libpng.
bool readGrayPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* pixels) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return false;
    }
    bool gray = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
    image.format = PNG_FORMAT_GRAY;
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    pixels->assign(PNG_IMAGE_SIZE(image), 0);
    bool ok = png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) != 0;
    return ok && gray;
}

class PngWriterTest : public ::testing::Test {
  protected:
    TempDir temp_{"pngwriter"};
    const std::string dir_ = temp_.path();
};

TEST_F(PngWriterTest, GrayPixelsReadBackUnchanged) {
    const int width = 5;
    const int height = 3;
    std::vector<uint8_t> pixels(width * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 17);
    }
    std::string error;
    std::string path = dir_ + "/out.png";
    ASSERT_TRUE(emu::writeGrayPng(path, pixels.data(), width, height, &error)) << error;
    int readWidth = 0;
    int readHeight = 0;
    std::vector<uint8_t> back;
    ASSERT_TRUE(readGrayPng(path, &readWidth, &readHeight, &back));
    EXPECT_EQ(readWidth, width);
    EXPECT_EQ(readHeight, height);
    EXPECT_EQ(back, pixels);
}

TEST_F(PngWriterTest, UnwritablePathIsReported) {
    uint8_t pixel = 0;
    std::string error;
    EXPECT_FALSE(emu::writeGrayPng(dir_ + "/missing/out.png", &pixel, 1, 1, &error));
    EXPECT_NE(error.find("missing/out.png"), std::string::npos) << error;
    EXPECT_FALSE(emu::writeGrayPng(dir_ + "/out.png", &pixel, 0, 1, &error));
}

}  // namespace
