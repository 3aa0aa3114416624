#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_png_decode: small PNG files of every colour
type, bit depth, filter and interlacing, made here with zlib (not libpng).
The kit's PNG tests decode some of them and check their pixels against the
formulas below. Usage: tools/make-png-seeds.py"""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz', 'corpus', 'fuzz_png_decode')
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def filtered(rows, bpp):
    """Each row with the filter type (row index % 5), as the format defines them."""
    out, previous = b'', bytes(len(rows[0])) if rows else b''
    for index, row in enumerate(rows):
        kind = index % 5
        line = bytearray()
        for i, value in enumerate(row):
            left = row[i - bpp] if i >= bpp else 0
            up = previous[i]
            upper_left = previous[i - bpp] if i >= bpp else 0
            predictor = [0, left, up, (left + up) // 2, paeth(left, up, upper_left)][kind]
            line.append((value - predictor) & 0xff)
        out += bytes([kind]) + bytes(line)
        previous = row
    return out


def png(width, height, depth, colour_type, pixel, channels, extra=b'', interlace=False):
    """pixel(x, y) gives the channel samples; depth is bits per sample."""
    def row_bytes(xs, y):
        if depth < 8:
            bits = ''.join(format(pixel(x, y)[0], '0%db' % depth) for x in xs)
            bits += '0' * (-len(bits) % 8)
            return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
        size = depth // 8
        return b''.join(sample.to_bytes(size, 'big') for x in xs for sample in pixel(x, y))

    bpp = max(1, channels * depth // 8)
    if interlace:
        data = b''
        for x0, y0, dx, dy in ADAM7:
            xs = list(range(x0, width, dx))
            rows = [row_bytes(xs, y) for y in range(y0, height, dy)] if xs else []
            if rows:
                data += filtered(rows, bpp)
    else:
        data = filtered([row_bytes(range(width), y) for y in range(height)], bpp)
    header = struct.pack('>IIBBBBB', width, height, depth, colour_type, 0, 0, 1 if interlace else 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + extra + chunk(b'IDAT', zlib.compress(data, 9))
            + chunk(b'IEND', b''))


def main():
    os.makedirs(OUT, exist_ok=True)
    srgb = chunk(b'sRGB', b'\x00')
    palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (10, 20, 30)]
    files = {
        'grey8.png': png(5, 3, 8, 0, lambda x, y: [(x * 40 + y * 70) % 256], 1),
        'grey1.png': png(8, 2, 1, 0, lambda x, y: [(0b10110010, 0b01001101)[y] >> (7 - x) & 1], 1),
        'grey-alpha8.png': png(3, 2, 8, 4, lambda x, y: [x * 100, 255 - y * 100], 2),
        'rgb8-filters.png': png(4, 6, 8, 2, lambda x, y: [x * 60 + y, y * 40, (x * y * 13) % 256], 3),
        'rgba8-interlaced.png': png(9, 9, 8, 6, lambda x, y: [x * 20, y * 25, (x + y) * 10, 255 - x * 10 - y], 4,
                                    interlace=True),
        'palette-trns.png': png(4, 2, 8, 3, lambda x, y: [(x + y) % 4], 1,
                                extra=chunk(b'PLTE', bytes(c for colour in palette for c in colour))
                                + chunk(b'tRNS', bytes([255, 128, 0]))),
        'rgb16-srgb.png': png(2, 2, 16, 2, lambda x, y: [(x * 100 + y * 50 + c * 20) * 257 for c in range(3)], 3,
                              extra=srgb),
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name), 'wb') as handle:
            handle.write(data)
    # Cut short inside the image data, and a bare signature.
    with open(os.path.join(OUT, 'truncated.png'), 'wb') as handle:
        handle.write(files['rgb8-filters.png'][:60])
    with open(os.path.join(OUT, 'signature-only.png'), 'wb') as handle:
        handle.write(b'\x89PNG\r\n\x1a\n')


if __name__ == '__main__':
    main()
