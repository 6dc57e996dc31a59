#!/usr/bin/env python3
"""Writes a generated 8-bit gray bitmap: a gradient with a checker border and a diagonal.
usage: make-bitmap.py WIDTH HEIGHT OUT.bmp"""
import struct
import sys


def pixel(x, y, width, height):
    if x < 16 or y < 16 or x >= width - 16 or y >= height - 16:
        return 0 if ((x // 16) + (y // 16)) % 2 == 0 else 255
    if abs(x * height - y * width) < width * 2:
        return 0
    return (x * 255) // max(width - 1, 1)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    width, height, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    stride = (width + 3) // 4 * 4
    palette = b"".join(bytes((v, v, v, 0)) for v in range(256))
    offset = 14 + 40 + len(palette)
    rows = bytearray()
    for y in reversed(range(height)):  # bottom row first
        row = bytes(pixel(x, y, width, height) for x in range(width))
        rows += row + bytes(stride - width)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(rows), 2835, 2835, 256, 0)
    with open(path, "wb") as out:
        out.write(header + info + palette + rows)


if __name__ == "__main__":
    main()
