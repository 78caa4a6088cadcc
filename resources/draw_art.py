#!/usr/bin/env python3
"""Draws KOVA's artwork reproducibly (no input files, no randomness).

  draw_art.py stub OUTPUT_DIR
      kova.ico        the stub's own icon, kept small because every byte of
                      the stub counts: 16 and 32 pixels in 16 colours
      treestates.bmp  six 16x16 pictures for the component tree on magenta

  draw_art.py builder OUTPUT.cpp
      the artwork kovac writes into every installer it builds (C++ arrays,
      declared in builder/pe/builtin_art.h):
      - the icon at 16, 24, 32, 48 and 64 pixels in 256 colours and at 256
        pixels as a PNG image with alpha, so that every DPI gets a picture
        of its own size
      - the tree pictures at 24 and 32 pixels (150 % and 200 %)

The icon is a teal rounded tile with a white arrow dropping into a tray; the
tree pictures are 0 blank, 1 unchecked, 2 checked, 3 partly checked,
4 read-only unchecked, 5 read-only checked.

Icon images with a transparency mask keep black in their colour bits where
the mask is set: the colour bits are XORed onto the background there, so any
other colour would tint the corners.
"""
import os
import struct
import sys
import zlib


def coverage(inside, x, y, n=4):
    """Fraction of pixel (x, y) inside a shape, by n*n supersampling."""
    hits = 0
    for i in range(n):
        for j in range(n):
            if inside(x + (i + 0.5) / n, y + (j + 0.5) / n):
                hits += 1
    return hits / (n * n)


def icon_pixels(size):
    """size*size pixels, top row first, as (b, g, r, alpha)."""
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


def reduce_colours(colours, limit):
    """At most `limit` representative colours for a list of (b, g, r):
    median cut, splitting the box with the widest channel range first."""
    boxes = [sorted(set(colours))]
    while len(boxes) < limit:
        best, channel, spread = None, 0, 0
        for i, box in enumerate(boxes):
            if len(box) < 2:
                continue
            for c in range(3):
                values = [p[c] for p in box]
                if max(values) - min(values) > spread:
                    best, channel, spread = i, c, max(values) - min(values)
        if best is None:
            break
        box = sorted(boxes.pop(best), key=lambda p: (p[channel], p))
        half = len(box) // 2
        boxes += [box[:half], box[half:]]
    return [tuple(sum(p[c] for p in box) // len(box) for c in range(3)) for box in boxes]


def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: (sum((palette[i][c] - colour[c]) ** 2 for c in range(3)), i))


def ico_image(size, bits):
    """One icon image as a palette bitmap (8 or 4 bits) with a transparency
    mask. Palette entry 0 is black and is what masked pixels hold."""
    rows = icon_pixels(size)
    opaque = [(b, g, r) for row in rows for b, g, r, a in row if a >= 128]
    palette = [(0, 0, 0)] + reduce_colours(opaque, (1 << bits) - 1)
    cache = {}

    def index(colour):
        if colour not in cache:
            cache[colour] = 1 + nearest(palette[1:], colour)
        return cache[colour]

    colours = 1 << bits
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bits, 0, 0, 0, 0, colours, 0)
    table = b''.join(bytes((b, g, r, 0)) for b, g, r in palette)
    table += bytes(4 * (colours - len(palette)))
    pixels = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        indexes = []
        bits_row = bytearray(mask_stride)
        for x, (b, g, r, a) in enumerate(row):
            if a >= 128:
                indexes.append(index((b, g, r)))
            else:
                indexes.append(0)
                bits_row[x // 8] |= 0x80 >> (x % 8)
        line = bytearray()
        if bits == 8:
            line += bytes(indexes)
        else:
            for x in range(0, size, 2):
                line.append((indexes[x] << 4) | (indexes[x + 1] if x + 1 < size else 0))
        line += bytes((-len(line)) % 4)
        pixels += line
        mask += bits_row
    return header + table + bytes(pixels) + bytes(mask)


def png_image(size):
    """One icon image as a PNG with straight alpha (the form icons use for
    256 pixels)."""
    rows = icon_pixels(size)
    raw = bytearray()
    previous = bytes(size * 4)
    for row in rows:
        line = bytes(v for b, g, r, a in row for v in (r, g, b, a))
        raw.append(2)  # filter "up": the gradient runs downwards
        raw += bytes((line[i] - previous[i]) & 0xFF for i in range(len(line)))
        previous = line

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))

    head = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) +
            chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def ico_file(images):
    """images: (size, bits, bytes) in the order they are listed."""
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, img in images:
        colours = 16 if bits == 4 else 0
        out += struct.pack('<BBBBHHII', size % 256, size % 256, colours, 0, 1, bits, len(img), offset)
        offset += len(img)
    return out + b''.join(img for _, _, img in images)


MAGENTA = (0xff, 0x00, 0xff)


def state_picture(kind, n):
    """Picture `kind` at n*n pixels, drawn on a 16-unit grid scaled by n/16
    without smoothing (magenta is the transparent colour, so an edge blended
    with it would show)."""
    px = [[MAGENTA] * n for _ in range(n)]
    if kind == 0:
        return px
    s = n / 16.0
    readonly = kind in (4, 5)
    border = (0x80, 0x80, 0x80) if readonly else (0x1c, 0x5a, 0x7a)
    fill = (0xe4, 0xe4, 0xe4) if readonly else (0xff, 0xff, 0xff)
    mark = (0x70, 0x70, 0x70) if readonly else (0x0e, 0x8a, 0x5a)
    left, top = round(1 * s), round(2 * s)
    right, bottom = round(14 * s) - 1, round(15 * s) - 1
    edge = max(1, round(s))
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            inner = left + edge <= x <= right - edge and top + edge <= y <= bottom - edge
            px[y][x] = fill if inner else border
    if kind in (2, 5):  # check mark: two strokes on the 16-unit grid
        strokes = [((4.5, 8.5), (6.5, 10.5)), ((6.5, 10.5), (11.5, 5.5))]
        half = 0.9

        def near(ux, uy):
            for (ax, ay), (bx, by) in strokes:
                dx, dy = bx - ax, by - ay
                t = max(0.0, min(1.0, ((ux - ax) * dx + (uy - ay) * dy) / (dx * dx + dy * dy)))
                if (ux - ax - t * dx) ** 2 + (uy - ay - t * dy) ** 2 <= half * half:
                    return True
            return False

        for y in range(n):
            for x in range(n):
                if near((x + 0.5) / s, (y + 0.5) / s):
                    px[y][x] = mark
    if kind == 3:  # partly: a filled square
        for y in range(round(5 * s), round(12 * s)):
            for x in range(round(4 * s), round(11 * s)):
                px[y][x] = (0x6a, 0xa8, 0xc4)
    return px


def tree_states_dib(n):
    """The six pictures side by side as a 4-bit (16-colour) bitmap without
    its file header, the form a bitmap resource takes."""
    pictures = [state_picture(k, n) for k in range(6)]
    palette = []
    for pic in pictures:
        for row in pic:
            for col in row:
                if col not in palette:
                    palette.append(col)
    assert len(palette) <= 16
    palette += [(0, 0, 0)] * (16 - len(palette))
    width, height = n * 6, n
    stride = ((width + 1) // 2 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        indexes = [palette.index(pictures[x // n][y][x % n]) for x in range(width)]
        for x in range(0, width, 2):
            row.append((indexes[x] << 4) | (indexes[x + 1] if x + 1 < width else 0))
        row += bytes(stride - len(row))
        pixels += row
    colors = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    return info + colors + bytes(pixels)


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def draw_stub(out):
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, 'kova.ico'), ico_file([(16, 4, ico_image(16, 4)), (32, 4, ico_image(32, 4))]))
    dib = tree_states_dib(16)
    head = struct.pack('<2sIHHI', b'BM', 14 + len(dib), 0, 0, 14 + 40 + 64)
    write(os.path.join(out, 'treestates.bmp'), head + dib)


def cpp_array(name, data):
    lines = ['const unsigned char %s[] = {' % name]
    for i in range(0, len(data), 16):
        lines.append('  ' + ','.join(str(b) for b in data[i:i + 16]) + ',')
    lines.append('};')
    lines.append('const size_t %sSize = sizeof(%s);' % (name, name))
    return '\n'.join(lines) + '\n'


def draw_builder(path):
    icon = ico_file([(s, 8, ico_image(s, 8)) for s in (16, 24, 32, 48, 64)] + [(256, 32, png_image(256))])
    text = ('// Drawn by resources/draw_art.py: do not edit.\n'
            '#include "builder/pe/builtin_art.h"\n\nnamespace kovac {\n\n' +
            cpp_array('kBuiltinIcon', icon) +
            cpp_array('kBuiltinTreeStates24', tree_states_dib(24)) +
            cpp_array('kBuiltinTreeStates32', tree_states_dib(32)) +
            '\n}  // namespace kovac\n')
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ('stub', 'builder'):
        sys.exit('usage: draw_art.py stub OUTPUT_DIR | builder OUTPUT.cpp')
    if sys.argv[1] == 'stub':
        draw_stub(sys.argv[2])
    else:
        draw_builder(sys.argv[2])


if __name__ == '__main__':
    main()
