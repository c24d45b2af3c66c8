#!/usr/bin/env python3
"""Draws the program's pictures into res/images/ (standard library only).

    python3 res/draw_pictures.py

PNG 145, 146, 155, 156, 164, 165: 24 x 24 RGBA, straight (not premultiplied) alpha; every fully
transparent pixel is 0,0,0,0. The glyphs 164 and 165 are black, their shape carried by alpha.
Bitmap 147: 48 x 16, 8 bits per pixel, three 16 x 16 header images (empty, empty box, ticked box)
on magenta, the transparent colour. Icon 128: the main icon at 16, 24, 32, 48 and 64 pixels.
Icon 170: the search symbol, 16 x 16. The main icon also goes to dist/icons/hicolor/ at the sizes a
desktop menu asks for, named after the desktop entry. Shapes are sampled 8 x 8 times per pixel for smooth edges.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")
DESKTOP_ICONS = os.path.join(HERE, "..", "dist", "icons", "hicolor")
DESKTOP_ICON_NAME = "com.zelvar.UtilityTool.png"
DESKTOP_ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 8


# ---------------------------------------------------------------------------------------------
# Shapes: functions (x, y) -> bool in pixel coordinates, pixel (0, 0) covering 0..1 x 0..1.

def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_outer, r_inner):
    return lambda x, y: r_inner * r_inner <= (x - cx) ** 2 + (y - cy) ** 2 <= r_outer * r_outer


def segment(x0, y0, x1, y1, half_width):
    """A stroke with round caps."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width

    return inside


def polyline(points, half_width):
    parts = [segment(*points[i], *points[i + 1], half_width) for i in range(len(points) - 1)]
    return lambda x, y: any(p(x, y) for p in parts)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return inside


def rect_outline(x0, y0, x1, y1, r, width):
    outer = rounded_rect(x0, y0, x1, y1, r)
    inner = rounded_rect(x0 + width, y0 + width, x1 - width, y1 - width, max(0.0, r - width))
    return lambda x, y: outer(x, y) and not inner(x, y)


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result

    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, cut):
    return lambda x, y: shape(x, y) and not cut(x, y)


# ---------------------------------------------------------------------------------------------
# Raster: straight-alpha RGBA pixels, layers composed with "over".

def coverage(shape, px, py):
    hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            if shape(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES):
                hits += 1
    return hits / (SAMPLES * SAMPLES)


def render(size, layers):
    """layers: list of (shape, (r, g, b), opacity). Returns rows of (r, g, b, a) tuples."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for shape, colour, opacity in layers:
                sa = coverage(shape, px, py) * opacity
                if sa == 0:
                    continue
                out_a = sa + a * (1 - sa)
                r = (colour[0] * sa + r * a * (1 - sa)) / out_a
                g = (colour[1] * sa + g * a * (1 - sa)) / out_a
                b = (colour[2] * sa + b * a * (1 - sa)) / out_a
                a = out_a
            alpha = int(round(a * 255))
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((int(round(r)), int(round(g)), int(round(b)), alpha))
        rows.append(row)
    return rows


# ---------------------------------------------------------------------------------------------
# File writers.

def png_bytes(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bmp8_bytes(indices, palette):
    """8-bit palette BMP, bottom-up rows padded to four bytes."""
    height, width = len(indices), len(indices[0])
    stride = (width + 3) & ~3
    pixels = b"".join(bytes(row) + b"\x00" * (stride - width) for row in reversed(indices))
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    colours += b"\x00\x00\x00\x00" * (256 - len(palette))
    offset = 14 + 40 + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    return header + info + colours + pixels


def ico_bytes(images):
    """images: list of rows (square RGBA). Each entry is a 32-bit BMP with an AND mask."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for rows in images:
        size = len(rows)
        info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        xor = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(rows) for p in row)
        mask_stride = ((size + 31) // 32) * 4
        mask = b""
        for row in reversed(rows):
            bits = bytearray(mask_stride)
            for x, p in enumerate(row):
                if p[3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bytes(bits)
        blob = info + xor + mask
        dim = 0 if size >= 256 else size
        entries.append(struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------------------------------------
# The pictures.

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


def status_info():
    return render(24, [
        (disc(12, 12, 11), (118, 124, 132), 1.0),
        (disc(12, 7.2, 1.7), WHITE, 1.0),
        (segment(12, 11, 12, 17.5, 1.45), WHITE, 1.0),
    ])


def close_cross():
    return render(24, [
        (union(segment(7.5, 7.5, 16.5, 16.5, 1.25), segment(16.5, 7.5, 7.5, 16.5, 1.25)),
         (112, 112, 112), 1.0),
    ])


def status_success():
    return render(24, [
        (disc(12, 12, 11), (46, 160, 67), 1.0),
        (polyline([(6.8, 12.4), (10.3, 15.9), (17.2, 8.6)], 1.45), WHITE, 1.0),
    ])


def status_failure():
    return render(24, [
        (disc(12, 12, 11), (214, 48, 49), 1.0),
        (union(segment(8, 8, 16, 16, 1.45), segment(16, 8, 8, 16, 1.45)), WHITE, 1.0),
    ])


def device_outline():
    # A network appliance seen from the front: a box with a status light and two ports,
    # standing on a narrow foot.
    box = rect_outline(2.5, 5.5, 21.5, 16.5, 2.0, 1.6)
    light = disc(6.6, 11, 1.3)
    ports = union(rounded_rect(11.5, 9.6, 14.3, 12.4, 0.4), rounded_rect(15.7, 9.6, 18.5, 12.4, 0.4))
    foot = union(segment(12, 16.5, 12, 19, 1.0), segment(7.5, 19.5, 16.5, 19.5, 1.0))
    return render(24, [(union(box, light, ports, foot), BLACK, 1.0)])


def plus_sign():
    return render(24, [
        (union(segment(12, 5, 12, 19, 1.6), segment(5, 12, 19, 12, 1.6)), BLACK, 1.0),
    ])


def header_boxes():
    # Palette: 0 magenta (transparent), 1 white, 2 box border, 3 tick, 4 inner shade.
    palette = [(255, 0, 255), (255, 255, 255), (96, 104, 112), (32, 32, 32), (236, 239, 242)]
    image = [[0] * 48 for _ in range(16)]
    for index in (1, 2):
        left = 16 * index
        for y in range(2, 15):
            for x in range(2, 15):
                edge = x in (2, 14) or y in (2, 14)
                image[y][left + x] = 2 if edge else (4 if y == 3 or x == 3 else 1)
    tick = polyline([(4.6, 8.4), (7.2, 11.0), (12.0, 5.4)], 1.05)
    for y in range(16):
        for x in range(16):
            if coverage(tick, x, y) >= 0.45:
                image[y][32 + x] = 3
    return image, palette


def main_icon(size):
    s = size / 48.0
    body = rounded_rect(1 * s, 1 * s, 47 * s, 47 * s, 10 * s)
    # A "Z" drawn as one polygon, with a small signal arc above the box.
    zed = polygon([(p[0] * s, p[1] * s) for p in [
        (12, 12), (36, 12), (36, 17), (20.5, 31), (36, 31), (36, 36),
        (12, 36), (12, 31), (27.5, 17), (12, 17)]])
    return render(size, [
        (body, (28, 102, 172), 1.0),
        (rounded_rect(1 * s, 1 * s, 47 * s, 24 * s, 10 * s), (255, 255, 255), 0.10),
        (zed, WHITE, 1.0),
    ])


def search_symbol():
    return render(16, [
        (ring(6.5, 6.5, 5.0, 3.4), (110, 110, 110), 1.0),
        (segment(10.2, 10.2, 14.2, 14.2, 1.35), (110, 110, 110), 1.0),
    ])


def main():
    os.makedirs(OUT, exist_ok=True)
    write("145.png", png_bytes(status_info()))
    write("146.png", png_bytes(close_cross()))
    write("155.png", png_bytes(status_success()))
    write("156.png", png_bytes(status_failure()))
    write("164.png", png_bytes(device_outline()))
    write("165.png", png_bytes(plus_sign()))
    image, palette = header_boxes()
    write("147.bmp", bmp8_bytes(image, palette))
    write("128.ico", ico_bytes([main_icon(n) for n in (16, 24, 32, 48, 64)]))
    write("128.png", png_bytes(main_icon(128)))
    write("170.ico", ico_bytes([search_symbol()]))
    for size in DESKTOP_ICON_SIZES:
        folder = os.path.join(DESKTOP_ICONS, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, DESKTOP_ICON_NAME), "wb") as f:
            f.write(png_bytes(main_icon(size)))


if __name__ == "__main__":
    main()
