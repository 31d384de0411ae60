#!/usr/bin/env python3
"""Draws the pictures the screens show, in plain Python (zlib only):

  nothing.png, nothing_dark.png  an empty tray, for empty lists (light, dark)
  empty_data.png                 an empty table, for an empty fleet grid
  send_command.gif               the busy animation: a ring of dots turning
                                 around a command prompt

    python3 assets/images/make_images.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 3  # samples per pixel side for the still pictures


def png(path, width, height, rgba_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def rrect(x, y, cx, cy, hw, hh, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    qx = abs(x - cx) - (hw - r)
    qy = abs(y - cy) - (hh - r)
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r


def segment(x, y, ax, ay, bx, by):
    """Distance to the segment a-b."""
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy)


def render(width, height, layers):
    """layers: list of (sdf(x, y) -> distance, (r, g, b, a)), painted in order."""
    rows = []
    for py in range(height):
        row = bytearray()
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    y = py + (sy + 0.5) / SS
                    r = g = b = a = 0.0
                    for sdf, (cr, cg, cb, ca) in layers:
                        if sdf(x, y) <= 0:
                            # "over" compositing of straight colours
                            na = ca + a * (1 - ca)
                            if na > 0:
                                r = (cr * ca + r * a * (1 - ca)) / na
                                g = (cg * ca + g * a * (1 - ca)) / na
                                b = (cb * ca + b * a * (1 - ca)) / na
                            a = na
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            a = acc[3] / n
            if a > 0:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255)])
            else:
                row += b"\x00\x00\x00\x00"
        rows.append(row)
    return rows


def tray_layers(w, h, line, fill, accent):
    """An open, empty tray with a few sparkles above it."""
    cx, cy = w / 2, h * 0.62
    tw, th = w * 0.30, h * 0.16
    stroke = 5

    def tray_outline(x, y):
        body = rrect(x, y, cx, cy, tw, th, 14)
        return abs(body) - stroke / 2

    def tray_fill(x, y):
        return rrect(x, y, cx, cy, tw, th, 14)

    def slot(x, y):  # the tray's recess
        return abs(rrect(x, y, cx, cy - th * 0.15, tw * 0.42, th * 0.38, 8)) - stroke / 2

    def sparkle(sx, sy, s):
        return lambda x, y: min(segment(x, y, sx - s, sy, sx + s, sy), segment(x, y, sx, sy - s, sx, sy + s)) - 2.5

    return [
        (tray_fill, fill),
        (tray_outline, line),
        (slot, line),
        (sparkle(cx - tw * 0.55, cy - th * 2.3, 10), accent),
        (sparkle(cx + tw * 0.15, cy - th * 2.9, 14), accent),
        (sparkle(cx + tw * 0.70, cy - th * 2.0, 8), accent),
    ]


def empty_table_layers(w, h):
    """A table card with its header and empty rows, and a magnifier."""
    line = (0x9A, 0x9C, 0xA8, 1.0)
    card = (0xF4, 0xF4, 0xF8, 1.0)
    head = (0xDD, 0xDC, 0xE9, 1.0)
    cx, cy, hw, hh = w * 0.46, h * 0.50, w * 0.32, h * 0.34
    layers = [
        (lambda x, y: rrect(x, y, cx, cy, hw, hh, 16), card),
        (lambda x, y: abs(rrect(x, y, cx, cy, hw, hh, 16)) - 2.5, line),
        (lambda x, y: max(rrect(x, y, cx, cy - hh + 22, hw - 1.5, 21, 14), y - (cy - hh + 40)), head),
    ]
    for i in range(4):
        ry = cy - hh + 70 + i * 40
        layers.append((lambda x, y, ry=ry: segment(x, y, cx - hw + 30, ry, cx + hw * 0.55, ry) - 4,
                       (0xE3, 0xE2, 0xEA, 1.0)))
    mx, my, mr = cx + hw * 0.78, cy + hh * 0.55, h * 0.11
    layers.append((lambda x, y: math.hypot(x - mx, y - my) - mr, (0xFF, 0xFF, 0xFF, 0.9)))
    layers.append((lambda x, y: abs(math.hypot(x - mx, y - my) - mr) - 5, (0x55, 0x57, 0x66, 1.0)))
    layers.append((lambda x, y: segment(x, y, mx + mr * 0.72, my + mr * 0.72, mx + mr * 1.55, my + mr * 1.55) - 7,
                   (0x55, 0x57, 0x66, 1.0)))
    return layers


# --- GIF -----------------------------------------------------------------------

def lzw(indices, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    size = min_code_size + 1
    table = {(i,): i for i in range(clear)}
    nxt = end + 1
    emit(clear, size)
    w = ()
    for k in indices:
        wk = w + (k,)
        if wk in table:
            w = wk
            continue
        emit(table[w], size)
        if nxt < 4096:
            table[wk] = nxt
            if nxt == (1 << size) and size < 12:
                size += 1
            nxt += 1
        else:
            emit(clear, size)
            table = {(i,): i for i in range(clear)}
            size, nxt = min_code_size + 1, end + 1
        w = (k,)
    if w:
        emit(table[w], size)
    emit(end, size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(path, width, height, palette, frames, delay_cs):
    """palette: list of up to 256 (r, g, b), index 0 transparent; frames: lists of indices."""
    bits = max(1, math.ceil(math.log2(len(palette))))
    colors = palette + [(0, 0, 0)] * ((1 << bits) - len(palette))
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", width, height, 0x80 | (bits - 1) << 4 | (bits - 1), 0, 0)
    for c in colors:
        data += bytes(c)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for frame in frames:
        data += b"\x21\xF9\x04" + bytes([0x09]) + struct.pack("<H", delay_cs) + b"\x00\x00"  # restore bg, transparent 0
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        code_size = max(2, bits)
        packed = lzw(frame, code_size)
        data.append(code_size)
        for i in range(0, len(packed), 255):
            block = packed[i:i + 255]
            data.append(len(block))
            data += block
        data.append(0)
    data.append(0x3B)
    with open(path, "wb") as f:
        f.write(data)


def busy_frames(size=240, dots=12, steps=12):
    """A ring of dots whose brightness runs round, around a '>_' prompt."""
    base = (0x3F, 0x7C, 0xE0)
    faint = (0xB8, 0xC8, 0xE8)
    shades = 8
    palette = [(0, 0, 0)]  # transparent
    for i in range(shades):
        t = i / (shades - 1)
        palette.append(tuple(round(faint[c] + (base[c] - faint[c]) * t) for c in range(3)))
    prompt = len(palette)
    palette.append((0x55, 0x57, 0x66))
    c = size / 2
    ring, dot_r = size * 0.36, size * 0.045
    centres = [(c + ring * math.cos(2 * math.pi * i / dots - math.pi / 2),
                c + ring * math.sin(2 * math.pi * i / dots - math.pi / 2)) for i in range(dots)]

    def prompt_at(x, y):
        chevron = min(segment(x, y, c - 34, c - 22, c - 8, c), segment(x, y, c - 8, c, c - 34, c + 22)) - 6
        bar = segment(x, y, c + 4, c + 22, c + 34, c + 22) - 6
        return min(chevron, bar) <= 0

    frames = []
    for step in range(steps):
        frame = []
        for py in range(size):
            for px in range(size):
                x, y = px + 0.5, py + 0.5
                index = 0
                if prompt_at(x, y):
                    index = prompt
                else:
                    for i, (dx, dy) in enumerate(centres):
                        if (x - dx) ** 2 + (y - dy) ** 2 <= dot_r ** 2:
                            age = (step - i) % dots  # 0: the leading dot
                            shade = max(0, shades - 1 - age * (shades - 1) // (dots // 2))
                            index = 1 + shade
                            break
                frame.append(index)
        frames.append(frame)
    return palette, frames


def main():
    w, h = 360, 300
    png(os.path.join(HERE, "nothing.png"), w, h,
        render(w, h, tray_layers(w, h, (0x8C, 0x8E, 0x9A, 1.0), (0xF1, 0xF1, 0xF6, 1.0), (0xB5, 0xB6, 0xC8, 1.0))))
    png(os.path.join(HERE, "nothing_dark.png"), w, h,
        render(w, h, tray_layers(w, h, (0x9F, 0xA6, 0xB8, 1.0), (0x2A, 0x2E, 0x36, 1.0), (0x5E, 0x78, 0x9E, 1.0))))
    w, h = 600, 400
    png(os.path.join(HERE, "empty_data.png"), w, h, render(w, h, empty_table_layers(w, h)))
    palette, frames = busy_frames()
    gif(os.path.join(HERE, "send_command.gif"), 240, 240, palette, frames, 8)


if __name__ == "__main__":
    main()
