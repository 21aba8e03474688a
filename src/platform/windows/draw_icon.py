#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico file.

  draw_icon.py OUTPUT

The drawing is the demo's logo (web/img/logo.svg, on its 64-unit grid): a
rounded dark tile, the light outline of a cube (3 units wide, round joins)
and its orange right face at 85 % opacity, painted in that order. Each
pixel is the average of 8 x 8 samples. The file holds 16, 24, 32 and 48
pixel images as 32-bit bitmaps and the 256 pixel one as PNG, as Windows
expects of an application icon.

Only Python's standard library is used, and the result is the same bytes on
any machine: the geometry uses nothing but IEEE arithmetic and square roots,
the colours are averaged in integers, and the PNG carries no time or text.
lumvera.ico beside this script is its output; a test draws it again and
compares the bytes.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 8  # per pixel and axis
GRID = 64.0

TILE = (0x16, 0x21, 0x2C)
TILE_RADIUS = 14.0
LINE = (0xA8, 0xDA, 0xDC)
LINE_HALF_WIDTH = 1.5
FACE = (0xE0, 0x7A, 0x2F)
FACE_OPACITY_PERCENT = 85

# The cube's outline and its three inner edges. With round joins a stroked
# path is the union of its segments, each widened into a capsule; the inner
# edges' butt ends all lie under a round join of the outline.
_OUTLINE = [(32, 10), (52, 21), (52, 43), (32, 54), (12, 43), (12, 21)]
SEGMENTS = [(_OUTLINE[i], _OUTLINE[(i + 1) % len(_OUTLINE)]) for i in range(len(_OUTLINE))] + [
    ((12, 21), (32, 32)),
    ((32, 32), (52, 21)),
    ((32, 32), (32, 54)),
]
# The right face, counter-clockwise in screen coordinates (y down).
FACE_CORNERS = [(32, 32), (52, 21), (52, 43), (32, 54)]


def tile_distance(x, y):
    """Signed distance to the tile's edge: negative inside."""
    inner_low, inner_high = TILE_RADIUS, GRID - TILE_RADIUS
    dx = max(inner_low - x, 0.0, x - inner_high)
    dy = max(inner_low - y, 0.0, y - inner_high)
    if dx > 0.0 or dy > 0.0:
        return math.sqrt(dx * dx + dy * dy) - TILE_RADIUS
    return -min(x, y, GRID - x, GRID - y)


def segment_distance(x, y, start, end):
    (ax, ay), (bx, by) = start, end
    vx, vy = bx - ax, by - ay
    t = ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)
    t = min(1.0, max(0.0, t))
    dx, dy = x - (ax + t * vx), y - (ay + t * vy)
    return math.sqrt(dx * dx + dy * dy)


def line_distance(x, y):
    """Signed distance to the stroked outline's edge: negative inside."""
    return min(segment_distance(x, y, a, b) for a, b in SEGMENTS) - LINE_HALF_WIDTH


def face_distance(x, y):
    """Signed distance to the face's edge: negative inside."""
    inside = True
    nearest = math.inf
    for i, start in enumerate(FACE_CORNERS):
        end = FACE_CORNERS[(i + 1) % len(FACE_CORNERS)]
        (ax, ay), (bx, by) = start, end
        if (bx - ax) * (y - ay) - (by - ay) * (x - ax) < 0:
            inside = False
        nearest = min(nearest, segment_distance(x, y, start, end))
    return -nearest if inside else nearest


def sample_colour(x, y):
    """The colour at a point, times 100, or None where the tile is not."""
    if tile_distance(x, y) > 0.0:
        return None
    below = LINE if line_distance(x, y) <= 0.0 else TILE
    if face_distance(x, y) < 0.0:
        return tuple(FACE_OPACITY_PERCENT * f + (100 - FACE_OPACITY_PERCENT) * b for f, b in zip(FACE, below))
    return tuple(100 * b for b in below)


def divide_rounded(numerator, denominator):
    return (2 * numerator + denominator) // (2 * denominator)


def draw(size):
    """Rows of (red, green, blue, alpha), top row first."""
    scale = GRID / size
    # A pixel whose centre is farther than this from every edge is
    # covered alike by all its samples, so its centre stands for them.
    reach = scale * math.sqrt(0.5) + 1e-9
    rows = []
    for row in range(size):
        pixels = []
        for column in range(size):
            cx, cy = (column + 0.5) * scale, (row + 0.5) * scale
            if all(abs(edge(cx, cy)) > reach for edge in (tile_distance, line_distance, face_distance)):
                colour = sample_colour(cx, cy)
                samples = [colour] * (SAMPLES * SAMPLES)
            else:
                samples = [
                    sample_colour((column + (i + 0.5) / SAMPLES) * scale, (row + (j + 0.5) / SAMPLES) * scale)
                    for j in range(SAMPLES)
                    for i in range(SAMPLES)
                ]
            covered = [s for s in samples if s is not None]
            if not covered:
                pixels.append((0, 0, 0, 0))
                continue
            totals = [sum(s[k] for s in covered) for k in range(3)]
            colour = tuple(divide_rounded(total, 100 * len(covered)) for total in totals)
            alpha = divide_rounded(255 * len(covered), len(samples))
            pixels.append(colour + (alpha,))
        rows.append(pixels)
    return rows


def bitmap_image(rows):
    """An icon image as Windows' 32-bit bitmap: the header, the colours
    bottom row first, and the transparency mask older readers use."""
    size = len(rows)
    colours = b"".join(bytes((b, g, r, a)) for pixels in reversed(rows) for r, g, b, a in pixels)
    mask_row_bytes = (size + 31) // 32 * 4
    mask = bytearray()
    for pixels in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for column, pixel in enumerate(pixels):
            if pixel[3] == 0:
                bits[column // 8] |= 0x80 >> (column % 8)
        mask += bits
    # The height counts the colours and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(colours) + len(mask), 0, 0, 0, 0)
    return header + colours + bytes(mask)


def png_image(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + b"".join(bytes(pixel) for pixel in pixels) for pixels in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def icon_file():
    images = []
    for size in SIZES:
        rows = draw(size)
        images.append((size, png_image(rows) if size >= 256 else bitmap_image(rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    for size, data in images:
        # A width or height of 0 stands for 256.
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + b"".join(data for _, data in images)


def main(arguments):
    if len(arguments) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    with open(arguments[0], "wb") as output:
        output.write(icon_file())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
