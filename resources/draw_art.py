#!/usr/bin/env python3
"""Draws the stub's artwork reproducibly (no input files, no randomness):

  kova.ico        the application icon (16 and 32 pixels, 256 colours):
                  a teal rounded tile with a white arrow dropping into a tray
  treestates.bmp  six 16x16 pictures for the component tree on magenta:
                  0 blank, 1 unchecked, 2 checked, 3 partly checked,
                  4 read-only unchecked, 5 read-only checked

Usage: draw_art.py OUTPUT_DIR
"""
import os
import struct
import sys


def coverage(inside, x, y, n=4):
    """Fraction of pixel (x, y) inside a shape, by n*n supersampling."""
    hits = 0
    for i in range(n):
        for j in range(n):
            if inside(x + (i + 0.5) / n, y + (j + 0.5) / n):
                hits += 1
    return hits / (n * n)


def icon_pixels(size):
    s = float(size)
    r = s * 0.22  # corner radius of the tile

    def tile(x, y):
        cx = min(max(x, r), s - r)
        cy = min(max(y, r), s - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    def arrow(x, y):
        u, v = x / s, y / s
        shaft = 0.43 <= u <= 0.57 and 0.16 <= v <= 0.50
        head = 0.50 <= v <= 0.68 and abs(u - 0.5) <= (0.68 - v) * 1.15
        return shaft or head

    def tray(x, y):
        u, v = x / s, y / s
        bottom = 0.20 <= u <= 0.80 and 0.74 <= v <= 0.83
        left = 0.20 <= u <= 0.29 and 0.58 <= v <= 0.83
        right = 0.71 <= u <= 0.80 and 0.58 <= v <= 0.83
        return bottom or left or right

    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            a = coverage(tile, x, y)
            t = y / max(size - 1, 1)
            # vertical gradient from a light teal to a deep teal
            base = (int(0x2b + (0x0e - 0x2b) * t), int(0xb5 + (0x6e - 0xb5) * t),
                    int(0xb0 + (0x7a - 0xb0) * t))
            w = max(coverage(arrow, x, y), coverage(tray, x, y))
            col = tuple(int(c + (255 - c) * w) for c in base)
            row.append((col[2], col[1], col[0], int(255 * a)))  # BGRA
        rows.append(row)
    return rows


def ico_image(size):
    """One icon image as a 256-colour bitmap with a transparency mask: the
    full-colour form would cost the stub twice the bytes."""
    rows = icon_pixels(size)
    step = 4
    while True:
        palette = {}
        for row in rows:
            for b, g, r, a in row:
                if a >= 128:
                    key = (b // step * step, g // step * step, r // step * step)
                    palette.setdefault(key, len(palette))
        if len(palette) <= 256:
            break
        step *= 2
    colors = sorted(palette)
    index = {c: i for i, c in enumerate(colors)}
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    table = b''.join(bytes((b, g, r, 0)) for b, g, r in colors) + bytes(4 * (256 - len(colors)))
    pixels = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray()
        bits = bytearray(mask_stride)
        for x, (b, g, r, a) in enumerate(row):
            if a >= 128:
                line.append(index[(b // step * step, g // step * step, r // step * step)])
            else:
                line.append(0)
                bits[x // 8] |= 0x80 >> (x % 8)
        line += bytes((-len(line)) % 4)
        pixels += line
        mask += bits
    return header + table + bytes(pixels) + bytes(mask)


def write_ico(path, sizes=(16, 32)):
    images = [ico_image(s) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        out += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 8, len(img), offset)
        offset += len(img)
    with open(path, 'wb') as f:
        f.write(out + b''.join(images))


MAGENTA = (0xff, 0x00, 0xff)


def state_picture(kind):
    px = [[MAGENTA] * 16 for _ in range(16)]
    if kind == 0:
        return px
    readonly = kind in (4, 5)
    border = (0x80, 0x80, 0x80) if readonly else (0x1c, 0x5a, 0x7a)
    fill = (0xe4, 0xe4, 0xe4) if readonly else (0xff, 0xff, 0xff)
    mark = (0x70, 0x70, 0x70) if readonly else (0x0e, 0x8a, 0x5a)
    for y in range(2, 15):
        for x in range(1, 14):
            edge = y in (2, 14) or x in (1, 13)
            px[y][x] = border if edge else fill
    if kind in (2, 5):  # check mark
        for x, y in [(4, 8), (5, 9), (6, 10), (7, 9), (8, 8), (9, 7), (10, 6), (11, 5)]:
            for dy in (0, 1):
                px[y + dy][x] = mark
    if kind == 3:  # partly: a filled square
        for y in range(5, 12):
            for x in range(4, 11):
                px[y][x] = (0x6a, 0xa8, 0xc4)
    return px


def write_tree_states(path):
    """A 4-bit (16-colour) bitmap: the pictures use only a few colours, and
    every byte counts in the stub."""
    pictures = [state_picture(k) for k in range(6)]
    palette = []
    for pic in pictures:
        for row in pic:
            for col in row:
                if col not in palette:
                    palette.append(col)
    assert len(palette) <= 16
    palette += [(0, 0, 0)] * (16 - len(palette))
    width, height = 16 * 6, 16
    stride = ((width + 1) // 2 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        indexes = [palette.index(pictures[x // 16][y][x % 16]) for x in range(width)]
        for x in range(0, width, 2):
            row.append((indexes[x] << 4) | indexes[x + 1])
        row += bytes(stride - len(row))
        pixels += row
    colors = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(colors)
    head = struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset)
    with open(path, 'wb') as f:
        f.write(head + info + colors + pixels)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_ico(os.path.join(out, 'kova.ico'))
    write_tree_states(os.path.join(out, 'treestates.bmp'))


if __name__ == '__main__':
    main()
