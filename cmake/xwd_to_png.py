#!/usr/bin/env python3
"""<in.xwd> <out.png>: a screen dump in the X window dump format (as Xvfb keeps its screen
with -fbdir) as a PNG file, for the desktop tests' screenshots. Takes 24- and 32-bit true-colour
dumps, which is what Xvfb makes at depth 24."""
import struct
import sys
import zlib


def main(source, target):
    data = open(source, "rb").read()
    header = struct.unpack(">25I", data[:100])
    size, version = header[0], header[1]
    if version != 7:
        sys.exit(f"{source}: not a version 7 window dump")
    width, height, byte_order = header[4], header[5], header[7]
    bits, line = header[11], header[12]
    masks = header[14:17]
    colours = header[19]
    if bits not in (24, 32):
        sys.exit(f"{source}: {bits} bits per pixel is not taken")
    start = size + colours * 12
    order = "<" if byte_order == 0 else ">"
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    step = bits // 8
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        at = start + y * line
        for x in range(width):
            raw = data[at + x * step:at + x * step + step]
            pixel = int.from_bytes(raw, "little" if order == "<" else "big")
            rows.extend((pixel & m) >> s for m, s in zip(masks, shifts))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
    open(target, "wb").write(png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
