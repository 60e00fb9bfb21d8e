#!/usr/bin/env python3
"""Draws Corvane's icon and writes it as a Windows .ico (make_icon.py [out.ico [side.bmp]]),
and the installer's side picture with the same shield on Corvane's colours.

A teal shield with a white open ring (the C) and a dot at the ring's mouth, drawn from its
shapes at every size Windows asks for (16, 20, 24, 32, 40, 48, 64 and 256 pixels), each pixel
the mean of 4x4 samples, so the small sizes stay crisp instead of shrunk from a large one.
The small sizes are stored as 32-bit bitmaps, 256 as PNG, as Windows expects. Only the
standard library: the output is the same on every run and is kept beside this script.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
SAMPLES = 4
TOP = (0x16, 0x8A, 0x96)
BOTTOM = (0x0B, 0x4F, 0x5E)
EDGE = (0x06, 0x33, 0x3D)
WHITE = (0xFF, 0xFF, 0xFF)


def in_shield(x, y):
    """The shield on the unit square: straight sides down to the middle, then a curve to a point."""
    if y < 0.06 or y > 0.96:
        return False
    half = 0.40
    if y > 0.52:
        t = (y - 0.52) / (0.96 - 0.52)
        half *= math.sqrt(max(0.0, 1.0 - t * t))
    # The top edge dips a little towards the middle, as a shield's does.
    top = 0.06 + 0.05 * (1.0 - ((x - 0.5) / 0.40) ** 2) if abs(x - 0.5) <= 0.40 else 0.06
    return abs(x - 0.5) <= half and y >= top


def inside_by(x, y, d):
    """Inside the shield and at least d from its edge (checked at eight points around)."""
    if not in_shield(x, y):
        return False
    return all(in_shield(x + d * math.cos(a), y + d * math.sin(a)) for a in
               (k * math.pi / 4 for k in range(8)))


def in_ring(x, y):
    """The C: a ring around the shield's heart, open towards the right."""
    cx, cy = 0.5, 0.47
    r = math.hypot(x - cx, y - cy)
    if not 0.14 <= r <= 0.245:
        return False
    angle = math.degrees(math.atan2(y - cy, x - cx))
    return abs(angle) > 42


def in_dot(x, y):
    return math.hypot(x - 0.60, y - 0.47) <= 0.06


def sample(x, y, size):
    """The colour (r, g, b, a) at a point of the unit square."""
    if not in_shield(x, y):
        return (0, 0, 0, 0)
    # The rim, one pixel wide at the small sizes and thinner at the large ones.
    rim = max(1.0 / size, 0.018)
    if not inside_by(x, y, rim):
        return EDGE + (255,)
    if in_ring(x, y) or in_dot(x, y):
        return WHITE + (255,)
    t = y
    return tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM)) + (255,)


def draw(size):
    """Rows of (r, g, b, a), top row first, each pixel the mean of its samples."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = sample(x, y, size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(alpha),))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(rows):
    """A 32-bit DIB as an icon holds it: double height, bottom row first, then the AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def icon():
    images = [(size, png(draw(size)) if size >= 256 else bitmap(draw(size))) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        edge = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def side_picture(width=164, height=314, shield=120):
    """The installer's welcome and finish pages' picture: a 24-bit bitmap, the shield on a
    gradient of the shield's own teal."""
    mark = draw(shield)
    left, top = (width - shield) // 2, 40
    rows = []
    for y in range(height):
        t = y / (height - 1)
        back = tuple(round(a + (b - a) * t) for a, b in zip(BOTTOM, EDGE))
        row = []
        for x in range(width):
            px = back
            my, mx = y - top, x - left
            if 0 <= my < shield and 0 <= mx < shield:
                r, g, b, a = mark[my][mx]
                # Blended by the shield's coverage, so its edge is smooth on the background.
                px = tuple(round((c * a + k * (255 - a)) / 255) for c, k in zip((r, g, b), back))
            row.append(px)
        rows.append(row)
    stride = (width * 3 + 3) // 4 * 4
    pixels = b"".join(bytes(c for (r, g, b) in row for c in (b, g, r)).ljust(stride, b"\0")
                      for row in reversed(rows))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else "corvane.ico"
    with open(path, "wb") as f:
        f.write(icon())
    side = sys.argv[2] if len(sys.argv) > 2 else "setup-side.bmp"
    with open(side, "wb") as f:
        f.write(side_picture())
