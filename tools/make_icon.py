"""Draws the studio icon, src/zemra/icon/mindset.png: a 64x64 rounded tile with a white Z."""
import struct
import zlib
from pathlib import Path

N = 64


def pixel(x, y):
    r = 12  # corner radius
    cx = min(max(x, r), N - 1 - r)
    cy = min(max(y, r), N - 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    t = y / (N - 1)
    bg = (int(33 + 40 * t), int(99 + 60 * t), int(183 - 30 * t), 255)
    # The Z: top bar, bottom bar and the diagonal between them.
    if 14 <= x <= 49 and (14 <= y <= 21 or 42 <= y <= 49):
        return (255, 255, 255, 255)
    if 21 < y < 42 and abs((x - 14) - (49 - 14) * (42 - y) / (42 - 21)) <= 4:
        return (255, 255, 255, 255)
    return bg


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(N)) for y in range(N))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
Path(__file__).resolve().parent.parent.joinpath("src", "zemra", "icon", "mindset.png").write_bytes(png)
