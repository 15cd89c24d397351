#!/usr/bin/env python3
"""Writes the monitor's icons as .ico files, reproducibly: the battery of the application and tray
icons (107, 129), and the two warning tray icons, an empty red battery (130: can no longer be
charged) and a half-filled battery with an amber mark (133: half the performance or less)."""
import struct
import sys
from pathlib import Path

GREEN = (60, 180, 75, 255)
AMBER = (240, 170, 20, 255)
RED = (215, 40, 40, 255)
EMPTY = (235, 235, 235, 255)
FRAME = (40, 40, 40, 255)
CLEAR = (0, 0, 0, 0)


def battery(fill_colour, fill_to, mark=None):
    """A glyph function: a battery filled up to `fill_to` (0..1), with an optional corner mark."""

    def pixel(x, y, n):
        s = n / 16.0
        if mark is not None and x >= 9 * s and y >= 9 * s:
            # A round mark in the lower right corner, on top of the battery.
            cx, cy, r = 12.5 * s, 12.5 * s, 3.4 * s
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                bar = abs(x + 0.5 - cx) < 0.9 * s and (y + 0.5 < cy + 0.6 * s or y + 0.5 > cy + 1.6 * s)
                return FRAME if bar else mark
        body = (1 * s <= x < 12 * s) and (4 * s <= y < 12 * s)
        cap = (12 * s <= x < 14 * s) and (6 * s <= y < 10 * s)
        if not (body or cap):
            return CLEAR
        border = body and (x < 2 * s or x >= 11 * s or y < 5 * s or y >= 11 * s)
        if border or cap:
            return FRAME
        inside = (x - 2 * s) / (9 * s)
        return fill_colour if inside < fill_to else EMPTY

    return pixel


def image(pixel, n):
    """One BITMAPINFOHEADER image: 32-bit BGRA rows bottom-up, then the 1-bit AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = bytearray()
    for y in range(n - 1, -1, -1):
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            rows += bytes((b, g, r, a))
    mask_row = ((n + 31) // 32) * 4
    mask = bytearray()
    for y in range(n - 1, -1, -1):
        bits = bytearray(mask_row)
        for x in range(n):
            if pixel(x, y, n)[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(rows) + bytes(mask)


def icon(pixel, sizes):
    images = [image(pixel, n) for n in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(sizes)))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    return bytes(out)


def main():
    here = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    normal = battery(GREEN, 0.6)
    (here / "plSched.ico").write_bytes(icon(normal, [32, 16]))
    (here / "small.ico").write_bytes(icon(normal, [16, 32]))
    (here / "severe.ico").write_bytes(icon(battery(RED, 0.0, RED), [16, 32]))
    (here / "half.ico").write_bytes(icon(battery(AMBER, 0.5, AMBER), [16, 32]))


if __name__ == "__main__":
    main()
