#!/usr/bin/env python3
"""Draws assets/icons/app_icon_linux.png: a chip with pins on a rounded
square, a spark in its middle. Plain Python (zlib only), 4x4 supersampling.

    python3 assets/icons/make_app_icon.py
"""
import math
import os
import struct
import zlib

SIZE = 256
SS = 4  # samples per pixel side


def rounded_rect(x, y, cx, cy, hw, hh, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    qx = abs(x - cx) - (hw - r)
    qy = abs(y - cy) - (hh - r)
    ox, oy = max(qx, 0.0), max(qy, 0.0)
    return math.hypot(ox, oy) + min(max(qx, qy), 0.0) - r


def in_polygon(x, y, pts):
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


BOLT = [(136, 78), (98, 134), (124, 134), (114, 180), (158, 118), (131, 118), (143, 78)]


def sample(x, y):
    """RGBA (0..1) of one sample point in icon coordinates."""
    # Background: rounded square, deep teal to blue from top to bottom.
    if rounded_rect(x, y, 128, 128, 120, 120, 44) > 0:
        return (0.0, 0.0, 0.0, 0.0)
    t = y / SIZE
    col = (0.05 + 0.02 * t, 0.36 - 0.14 * t, 0.52 + 0.10 * t)
    # Pins: four on each side of the chip.
    for k in range(4):
        c = 86 + k * 28
        for (px, py, w, h) in ((c, 52, 6, 16), (c, 204, 6, 16), (52, c, 16, 6), (204, c, 16, 6)):
            if rounded_rect(x, y, px, py, w, h, 3) <= 0:
                return (0.86, 0.90, 0.93, 1.0)
    # Chip body with a lighter rim.
    d = rounded_rect(x, y, 128, 128, 70, 70, 14)
    if d <= 0:
        if in_polygon(x, y, BOLT):
            return (1.0, 0.76, 0.18, 1.0)
        if d > -7:
            return (0.86, 0.90, 0.93, 1.0)
        return (0.10, 0.14, 0.20, 1.0)
    return col + (1.0,)


def render():
    rows = []
    step = 1.0 / SS
    for py in range(SIZE):
        row = bytearray([0])  # filter type: none
        for px in range(SIZE):
            r = g = b = a = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    cr, cg, cb, ca = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            n = SS * SS
            if a > 0:
                row += bytes([round(255 * r / a), round(255 * g / a), round(255 * b / a), round(255 * a / n)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app_icon_linux.png")
    with open(out, "wb") as f:
        f.write(png(render()))
    print(out)
