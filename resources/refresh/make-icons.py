#!/usr/bin/env python3
"""Writes the engine's icons (a half-charged battery) as .ico files, reproducibly."""
import struct
import sys
from pathlib import Path


def pixel(x, y, n):
    """RGBA of one pixel of an n x n battery glyph."""
    s = n / 16.0
    body = (2 * s <= x < 13 * s) and (4 * s <= y < 12 * s)
    cap = (13 * s <= x < 15 * s) and (6 * s <= y < 10 * s)
    if not (body or cap):
        return (0, 0, 0, 0)
    border = body and (x < 3 * s or x >= 12 * s or y < 5 * s or y >= 11 * s)
    if border or cap:
        return (40, 40, 40, 255)
    fill = x < 9 * s
    return (60, 180, 75, 255) if fill else (235, 235, 235, 255)


def image(n):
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


def icon(sizes):
    images = [image(n) for n in sizes]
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
    (here / "plRefresh.ico").write_bytes(icon([32, 16]))
    (here / "small.ico").write_bytes(icon([16]))


if __name__ == "__main__":
    main()
