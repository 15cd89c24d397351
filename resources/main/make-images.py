#!/usr/bin/env python3
"""Draws plMain's bitmaps and icons (batteries, step frames, the flow picture) reproducibly.

Usage: make-images.py [OUTPUT_FOLDER]   (default: the folder of this script)
Bitmaps are 24-bit BMP on the dialog's face colour; icons are 32-bit with alpha, 32 and 16 px.
"""
import struct
import sys
from pathlib import Path

FACE = (240, 240, 240)
WHITE = (255, 255, 255)
OUTLINE = (50, 50, 50)
EMPTY = (225, 225, 225)
GREEN = (60, 175, 75)
YELLOW = (235, 185, 40)
RED = (215, 55, 45)
ORANGE = (240, 140, 40)
BLUE = (55, 120, 210)
GREY = (165, 165, 165)
DARK_GREY = (120, 120, 120)


class Canvas:
    def __init__(self, w, h, background):
        self.w, self.h = w, h
        self.px = [[background for _ in range(w)] for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(max(0, int(y0)), min(self.h, int(y1))):
            for x in range(max(0, int(x0)), min(self.w, int(x1))):
                self.px[y][x] = c

    def frame(self, x0, y0, x1, y1, c, t=1):
        self.rect(x0, y0, x1, y0 + t, c)
        self.rect(x0, y1 - t, x1, y1, c)
        self.rect(x0, y0, x0 + t, y1, c)
        self.rect(x1 - t, y0, x1, y1, c)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.px[y][x] = c

    def triangle(self, ax, ay, bx, by, cx, cy, c):
        def side(px, py, x0, y0, x1, y1):
            return (px - x1) * (y0 - y1) - (x0 - x1) * (py - y1)
        for y in range(self.h):
            for x in range(self.w):
                p = (x + 0.5, y + 0.5)
                d1 = side(*p, ax, ay, bx, by)
                d2 = side(*p, bx, by, cx, cy)
                d3 = side(*p, cx, cy, ax, ay)
                neg = d1 < 0 or d2 < 0 or d3 < 0
                pos = d1 > 0 or d2 > 0 or d3 > 0
                if not (neg and pos):
                    self.px[y][x] = c

    def line(self, x0, y0, x1, y1, c, t=1):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            self.rect(x - t / 2, y - t / 2, x + t / 2 + 0.5, y + t / 2 + 0.5, c)


def battery(cv, x, y, w, h, level, colour, outline=OUTLINE):
    """A horizontal battery whose body spans (x, y, w, h); `level` 0..1 filled from the left."""
    cap_w = max(2, w // 10)
    body_w = w - cap_w
    t = max(1, h // 12)
    cv.rect(x, y, x + body_w, y + h, EMPTY)
    inner = body_w - 4 * t
    cv.rect(x + 2 * t, y + 2 * t, x + 2 * t + inner * level, y + h - 2 * t, colour)
    cv.frame(x, y, x + body_w, y + h, outline, t)
    cv.rect(x + body_w, y + h // 3, x + w, y + h - h // 3, outline)


def bolt(cv, cx, cy, s, c):
    cv.triangle(cx + 0.1 * s, cy - 0.5 * s, cx - 0.3 * s, cy + 0.05 * s, cx + 0.05 * s, cy + 0.05 * s, c)
    cv.triangle(cx - 0.1 * s, cy + 0.5 * s, cx + 0.3 * s, cy - 0.05 * s, cx - 0.05 * s, cy - 0.05 * s, c)


def arrow_right(cv, x, y, length, c, t=2):
    cv.rect(x, y - t // 2, x + length - 4, y + t - t // 2, c)
    cv.triangle(x + length - 6, y - 5, x + length, y, x + length - 6, y + 5, c)


def exclamation(cv, cx, top, height, c):
    w = max(2, height // 6)
    cv.rect(cx - w / 2, top, cx + w / 2, top + height * 0.62, c)
    cv.rect(cx - w / 2, top + height * 0.78, cx + w / 2, top + height, c)


# --- Bitmaps ------------------------------------------------------------------------------------

def state_image(kind):
    cv = Canvas(64, 40, FACE)
    level, colour = {"normal": (0.9, GREEN), "deteriorated": (0.45, YELLOW), "warning": (0.12, RED)}[kind]
    battery(cv, 4, 8, 56, 26, level, colour)
    if kind == "warning":
        exclamation(cv, 36, 12, 18, RED)
    return cv


def step_image(step, frame):
    """Step 'charge', 'discharge' or 'recharge'; frame 1..3 (fill grows or shrinks) or 0 (idle)."""
    cv = Canvas(48, 48, FACE)
    if frame == 0:
        battery(cv, 4, 14, 40, 22, 0.5, GREY, DARK_GREY)
        return cv
    colour = {"charge": GREEN, "discharge": ORANGE, "recharge": BLUE}[step]
    level = frame / 3.0
    battery(cv, 4, 14, 40, 22, level, colour)
    if step == "discharge":
        cv.rect(8, 40, 8 + 8 * frame, 43, ORANGE)
    else:
        bolt(cv, 24, 7, 12, colour)
    return cv


def flow_image():
    """330 x 220: the four stages with the charge level drawn as a curve below them."""
    cv = Canvas(330, 220, WHITE)
    stages = [(GREEN, 1.0), (ORANGE, 0.1), (GREY, 0.1), (BLUE, 1.0)]
    for i, (colour, level) in enumerate(stages):
        x = 12 + i * 80
        battery(cv, x, 30, 56, 30, level, colour)
        if i < 3:
            arrow_right(cv, x + 60, 45, 16, DARK_GREY)
    # Axes and the charge curve: charge, discharge, wait, recharge.
    cv.rect(20, 90, 22, 200, OUTLINE)
    cv.rect(20, 198, 318, 200, OUTLINE)
    points = [(22, 150), (92, 100), (172, 190), (252, 190), (316, 100)]
    colours = [GREEN, ORANGE, GREY, BLUE]
    for (a, b, c) in zip(points, points[1:], colours):
        cv.line(a[0], a[1], b[0], b[1], c, 3)
    for i, colour in enumerate(colours):
        cv.rect(30 + i * 76, 206, 30 + i * 76 + 60, 214, colour)
    return cv


def bmp(cv):
    row = (cv.w * 3 + 3) & ~3
    data = bytearray()
    for y in range(cv.h - 1, -1, -1):
        line = bytearray()
        for (r, g, b) in cv.px[y]:
            line += bytes((b, g, r))
        line += bytes(row - len(line))
        data += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, cv.w, cv.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


# --- Icons --------------------------------------------------------------------------------------

CLEAR = (0, 0, 0, 0)


def icon_canvas(n, draw):
    cv = Canvas(n, n, None)
    draw(cv, n)
    return cv


def draw_app(cv, n):
    s = n / 32.0
    battery(cv, 2 * s, 9 * s, 28 * s, 14 * s, 0.6, GREEN)
    bolt(cv, 13 * s, 16 * s, 10 * s, OUTLINE)


def draw_tray(colour, level):
    def draw(cv, n):
        s = n / 32.0
        battery(cv, 1 * s, 8 * s, 30 * s, 16 * s, level, colour)
    return draw


def draw_question(cv, n):
    s = n / 32.0
    cv.disc(n / 2, n / 2, 15 * s, BLUE)
    # A question mark: a hook and a dot.
    t = max(2, int(3 * s))
    cv.rect(11 * s, 8 * s, 21 * s, 8 * s + t, WHITE)
    cv.rect(21 * s - t, 8 * s, 21 * s, 16 * s, WHITE)
    cv.rect(15 * s, 15 * s, 21 * s, 15 * s + t, WHITE)
    cv.rect(15 * s, 15 * s, 15 * s + t, 20 * s, WHITE)
    cv.rect(15 * s, 23 * s, 15 * s + t, 23 * s + t, WHITE)


def draw_warning(cv, n):
    s = n / 32.0
    cv.triangle(16 * s, 1 * s, 31 * s, 30 * s, 1 * s, 30 * s, OUTLINE)
    cv.triangle(16 * s, 4 * s, 28.5 * s, 28.5 * s, 3.5 * s, 28.5 * s, YELLOW)
    exclamation(cv, 16 * s, 11 * s, 15 * s, OUTLINE)


def ico(draw, sizes):
    images = []
    for n in sizes:
        cv = icon_canvas(n, draw)
        header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
        rows = bytearray()
        for y in range(n - 1, -1, -1):
            for x in range(n):
                p = cv.px[y][x]
                rows += bytes((0, 0, 0, 0)) if p is None else bytes((p[2], p[1], p[0], 255))
        mask_row = ((n + 31) // 32) * 4
        mask = bytearray()
        for y in range(n - 1, -1, -1):
            bits = bytearray(mask_row)
            for x in range(n):
                if cv.px[y][x] is None:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        images.append(header + bytes(rows) + bytes(mask))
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
    out = here / "images"
    out.mkdir(parents=True, exist_ok=True)
    bitmaps = {
        "state-deteriorated.bmp": state_image("deteriorated"),
        "state-normal.bmp": state_image("normal"),
        "state-warning.bmp": state_image("warning"),
        "recharge-idle.bmp": step_image("recharge", 0),
        "charge-1.bmp": step_image("charge", 1),
        "charge-2.bmp": step_image("charge", 2),
        "charge-3.bmp": step_image("charge", 3),
        "charge-idle.bmp": step_image("charge", 0),
        "discharge-3.bmp": step_image("discharge", 1),
        "discharge-2.bmp": step_image("discharge", 2),
        "discharge-1.bmp": step_image("discharge", 3),
        "discharge-idle.bmp": step_image("discharge", 0),
        "recharge-1.bmp": step_image("recharge", 1),
        "recharge-2.bmp": step_image("recharge", 2),
        "recharge-3.bmp": step_image("recharge", 3),
        "flow.bmp": flow_image(),
    }
    for name, cv in bitmaps.items():
        (out / name).write_bytes(bmp(cv))
    icons = {
        "plMain.ico": (draw_app, [32, 16]),
        "small.ico": (draw_app, [16]),
        "tray-recharge.ico": (draw_tray(BLUE, 0.7), [16, 32]),
        "tray-charge.ico": (draw_tray(GREEN, 0.7), [16, 32]),
        "tray-discharge.ico": (draw_tray(ORANGE, 0.3), [16, 32]),
        "question.ico": (draw_question, [32, 16]),
        "warning.ico": (draw_warning, [32, 16]),
    }
    for name, (draw, sizes) in icons.items():
        (out / name).write_bytes(ico(draw, sizes))


if __name__ == "__main__":
    main()
