#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small valid files of every
kind the readers take, and a few that are damaged on purpose.

BMP and PNG files are written byte by byte here (struct and zlib), JPEG
files by cjpeg (libjpeg-turbo-progs), and PDF files from short hand-laid
object lists, each run through the qpdf command for its variants.

Usage: tests/fuzz/make_corpus.py [CORPUS_DIR]   (default: tests/fuzz/corpus)
Only the seed-* files are rewritten; regression inputs (regress-*) stay.
The encrypted PDFs differ from run to run (their keys are random).
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def pattern(w, h, x0=0):
    """RGB rows, top first: a colourful gradient."""
    return [[((x * 37 + x0) & 255, (y * 53) & 255, ((x ^ y) * 29) & 255) for x in range(w)]
            for y in range(h)]


# --- BMP -------------------------------------------------------------------

def bmp(w, h, bits=24, top_down=False, info_size=40, compression=0, masks=None,
        palette=None, ppm=(2835, 2835), raw=None, alpha_mask=0):
    """A BMP file; raw(x, y) gives a pixel's stored value."""
    rows = []
    for y in range(h):
        vals = [raw(x, y) for x in range(w)]
        if bits == 24:
            row = b"".join(struct.pack("<I", v)[:3] for v in vals)
        elif bits == 32:
            row = b"".join(struct.pack("<I", v) for v in vals)
        elif bits == 16:
            row = b"".join(struct.pack("<H", v) for v in vals)
        else:
            acc, n, out = 0, 0, bytearray()
            for v in vals:
                acc = (acc << bits) | v
                n += bits
                if n == 8:
                    out.append(acc)
                    acc, n = 0, 0
            if n:
                out.append(acc << (8 - n))
            row = bytes(out)
        row += b"\0" * (-len(row) % 4)
        rows.append(row)
    if not top_down:
        rows.reverse()
    pixels = b"".join(rows)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in (palette or []))
    extra = b""
    if compression == 3 and info_size == 40:
        extra = struct.pack("<3I", *masks)
    if compression == 6 and info_size == 40:  # BI_ALPHABITFIELDS
        extra = struct.pack("<4I", *masks, alpha_mask)
    info = struct.pack("<IiiHHIIiiII", info_size, w, -h if top_down else h, 1, bits,
                       compression, len(pixels), ppm[0], ppm[1], len(palette or []), 0)
    if info_size > 40:
        tail = struct.pack("<4I", *(list(masks or (0, 0, 0)) + [alpha_mask]))
        info += tail + b"\0" * (info_size - 40 - len(tail))
    offset = 14 + len(info) + len(extra) + len(pal)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + extra + pal + pixels


def bmp_seeds():
    img = pattern(7, 5)
    rgb = lambda x, y: img[y][x][0] << 16 | img[y][x][1] << 8 | img[y][x][2]
    greys = [(i, i, i) for i in range(0, 256, 17)]
    colours = [(i * 16, 255 - i * 16, (i * 91) & 255) for i in range(16)]
    yield "bmp24", bmp(7, 5, raw=rgb)
    yield "bmp24-topdown", bmp(7, 5, top_down=True, raw=rgb)
    yield "bmp24-v5", bmp(5, 3, info_size=124, raw=rgb)
    yield "bmp32", bmp(6, 4, bits=32, raw=rgb)
    yield "bmp32-bitfields-v4", bmp(6, 4, bits=32, info_size=108, compression=3,
                                    masks=(0xFF0000, 0xFF00, 0xFF), raw=rgb)
    # Alpha masks: transparency composited over white.
    argb = lambda x, y: ((x * 50) & 255) << 24 | rgb(x, y)
    yield "bmp32-alpha-v5", bmp(6, 4, bits=32, info_size=124, compression=3,
                                masks=(0xFF0000, 0xFF00, 0xFF), alpha_mask=0xFF000000, raw=argb)
    yield "bmp32-alphabitfields", bmp(6, 4, bits=32, compression=6,
                                      masks=(0xFF0000, 0xFF00, 0xFF), alpha_mask=0xFF000000,
                                      raw=argb)
    yield "bmp16-4444-alpha-v4", bmp(5, 4, bits=16, info_size=108, compression=3,
                                     masks=(0xF00, 0xF0, 0xF), alpha_mask=0xF000,
                                     raw=lambda x, y: (x * 3) << 12 | (y * 4) << 8 | 0x5A)
    yield "bmp16-555", bmp(5, 4, bits=16, raw=lambda x, y: (x * 6) << 10 | (y * 7) << 5 | 31)
    yield "bmp16-565", bmp(5, 4, bits=16, compression=3, masks=(0xF800, 0x7E0, 0x1F),
                           raw=lambda x, y: (x * 6) << 11 | (y * 15) << 5 | 9)
    yield "bmp8-grey", bmp(9, 3, bits=8, palette=greys, raw=lambda x, y: (x + y) % 16)
    yield "bmp4", bmp(9, 3, bits=4, palette=colours, raw=lambda x, y: (x * 3 + y) % 16)
    yield "bmp1", bmp(17, 3, bits=1, palette=[(0, 0, 0), (255, 255, 255)],
                      raw=lambda x, y: (x + y) & 1)
    yield "bmp24-noppm", bmp(3, 3, ppm=(0, 0), raw=rgb)
    # Damaged and oversized headers.
    good = bmp(7, 5, raw=rgb)
    yield "bmp-truncated", good[:70]
    yield "bmp-huge-width", good[:18] + struct.pack("<i", 70000) + good[22:]
    yield "bmp-lying-height", good[:22] + struct.pack("<i", 5000) + good[26:]
    yield "bmp-offset-past-end", good[:10] + struct.pack("<I", 9999) + good[14:]
    yield "bmp-rle8", bmp(4, 2, bits=8, compression=1, palette=greys, raw=lambda x, y: 1)
    # OS/2 headers: 1.x (12 bytes, 3-byte palette entries) and 2.x (64 and
    # 16 bytes).
    yield "bmp-os2-core8", os2_bmp(12, 6, 4, 8, greys + colours, lambda x, y: (x + 3 * y) % 32)
    yield "bmp-os2-core24", os2_bmp(12, 5, 3, 24, [], rgb)
    yield "bmp-os2-v2-64", os2_bmp(64, 7, 3, 8, colours, lambda x, y: (x * y) % 16)
    yield "bmp-os2-v2-16", os2_bmp(16, 9, 2, 4, colours, lambda x, y: (x + y) % 16)
    # RLE: runs, an absolute stretch, a delta, ends of line and of bitmap.
    rle8 = bytes([3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 0, 2, 2, 1, 2, 9, 0, 1])
    yield "bmp-rle8-codes", rle_bmp(6, 4, 8, rle8, colours)
    rle4 = bytes([5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 1, 1, 4, 0x77, 0, 1])
    yield "bmp-rle4-codes", rle_bmp(7, 3, 4, rle4, colours)
    yield "bmp-rle4-os2-v2", rle_bmp(7, 3, 4, rle4, colours, info_size=64)
    # A V5 header with an embedded profile after the pixels.
    v5 = bytearray(bmp(5, 3, info_size=124, raw=rgb))
    profile = icc_profile(b"RGB ")
    v5[14 + 56:14 + 60] = struct.pack("<I", 0x4D424544)  # PROFILE_EMBEDDED
    v5[14 + 112:14 + 120] = struct.pack("<II", len(v5) - 14, len(profile))
    yield "bmp-v5-profile", bytes(v5) + profile


def icc_profile(space, device_class=b"mntr", pcs=b"XYZ "):
    """The smallest ICC profile: a header and an empty tag table."""
    header = struct.pack(">I4sI4s4s4s12s4s4sI4s4sQI12s4s16s28x", 132, b"lcms", 0x02100000,
                         device_class, space, pcs, b"\0" * 12, b"acsp", b"APPL", 0, b"", b"",
                         0, 0, struct.pack(">3i", 63190, 65536, 54061), b"", b"\0" * 16)
    return header[:128] + struct.pack(">I", 0)


def os2_bmp(info_size, w, h, bits, palette, raw):
    """A bottom-up BMP with an OS/2 header of 12, 16 or 64 bytes."""
    stride = (w * bits + 31) // 32 * 4
    rows = []
    for y in reversed(range(h)):
        if bits == 24:
            row = b"".join(struct.pack("<I", raw(x, y))[:3] for x in range(w))
        else:
            acc = 0
            for x in range(w):
                acc = acc << bits | raw(x, y)
            total = w * bits
            row = (acc << (-total % 8)).to_bytes((total + 7) // 8, "big")
        rows.append(row + b"\0" * (stride - len(row)))
    if info_size == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
        pal = b"".join(bytes((b, g, r)) for r, g, b in palette)
    else:
        pixels = b"".join(rows)
        info = struct.pack("<IiiHH", info_size, w, h, 1, bits)
        if info_size == 64:
            info += struct.pack("<IIiiII", 0, len(pixels), 2835, 2835, len(palette), 0)
        info += b"\0" * (info_size - len(info))
        pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    pixels = b"".join(rows)
    offset = 14 + len(info) + len(pal)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + info + pal + pixels


def rle_bmp(w, h, bits, codes, palette, info_size=40):
    """An RLE8 or RLE4 BMP holding the codes given."""
    info = struct.pack("<IiiHHIIiiII", info_size, w, h, 1, bits, 1 if bits == 8 else 2,
                       len(codes), 2835, 2835, len(palette), 0)
    info += b"\0" * (info_size - len(info))
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + len(info) + len(pal)
    return struct.pack("<2sIHHI", b"BM", offset + len(codes), 0, 0, offset) + info + pal + codes


# --- PNG -------------------------------------------------------------------

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + \
        struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
         (1, 0, 2, 2), (0, 1, 1, 2)]


def png(w, h, colour_type, depth, sample, interlaced=False, extra=b"", filters=(0,), after=b""):
    """A PNG file; sample(x, y) gives the pixel's samples as a tuple."""
    raw = bytearray()
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs = range(x0, w, dx)
        for i, y in enumerate(range(y0, h, dy)):
            if not xs:
                continue
            row = pack_row([s for x in xs for s in sample(x, y)], depth)
            f = filters[i % len(filters)]
            if f == 1:  # Sub, with a one-byte step: valid only for 8-bit grey
                row = bytes((row[j] - (row[j - 1] if j else 0)) & 255 for j in range(len(row)))
            raw.append(f)
            raw += row
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 1 if interlaced else 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + after + chunk(b"IEND", b""))


def png_seeds():
    img = pattern(6, 5)
    rgb = lambda x, y: img[y][x]
    phys = chunk(b"pHYs", struct.pack(">IIB", 11811, 11811, 1))
    yield "png-rgb8", png(6, 5, 2, 8, rgb)
    yield "png-rgb8-phys", png(6, 5, 2, 8, rgb, extra=phys)
    yield "png-rgb16", png(4, 3, 2, 16, lambda x, y: tuple(v * 257 for v in img[y][x]))
    yield "png-rgba8", png(5, 4, 6, 8, lambda x, y: img[y][x] + ((x * 60) & 255,))
    yield "png-grey1", png(11, 3, 0, 1, lambda x, y: ((x + y) & 1,))
    yield "png-grey2", png(7, 3, 0, 2, lambda x, y: ((x + y) & 3,))
    yield "png-grey4", png(7, 3, 0, 4, lambda x, y: ((x * 3 + y) & 15,))
    yield "png-grey8-sub", png(6, 4, 0, 8, lambda x, y: ((x * 40 + y) & 255,), filters=(0, 1))
    yield "png-grey16", png(4, 3, 0, 16, lambda x, y: (x * 9000 + y,))
    yield "png-greyalpha8", png(4, 3, 4, 8, lambda x, y: (x * 60, y * 80))
    yield "png-grey8-trns", png(4, 3, 0, 8, lambda x, y: (x * 60,),
                                extra=chunk(b"tRNS", struct.pack(">H", 60)))
    plte = chunk(b"PLTE", bytes(v for i in range(4) for v in (i * 80, 255 - i * 60, i * 20)))
    yield "png-palette2", png(9, 3, 3, 2, lambda x, y: ((x + y) & 3,), extra=plte)
    yield "png-palette8-trns", png(5, 3, 3, 8, lambda x, y: ((x + y) & 3,),
                                   extra=plte + chunk(b"tRNS", bytes((0, 128, 255))))
    grey_plte = chunk(b"PLTE", bytes(v for i in range(4) for v in (i * 85,) * 3))
    yield "png-palette-greys", png(5, 3, 3, 8, lambda x, y: ((x + y) & 3,), extra=grey_plte)
    yield "png-interlaced", png(11, 9, 2, 8, lambda x, y: pattern(11, 9)[y][x], interlaced=True)
    yield "png-interlaced-grey1", png(9, 9, 0, 1, lambda x, y: ((x ^ y) & 1,), interlaced=True)
    good = png(6, 5, 2, 8, rgb)
    yield "png-truncated", good[:60]
    yield "png-huge", (b"\x89PNG\r\n\x1a\n" +
                       chunk(b"IHDR", struct.pack(">IIBBBBB", 65536, 65536, 8, 2, 0, 0, 0)) +
                       chunk(b"IEND", b""))
    # A small file for a large image: the decode has to stop where the data
    # runs out, not go on for the whole image's strips.
    wide = struct.pack(">IIBBBBB", 20000, 20000, 8, 0, 0, 0, 0)
    yield "png-limit", (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", wide) +
                        chunk(b"IDAT", zlib.compress(b"\0" * 20001 * 8, 9)) + chunk(b"IEND", b""))
    yield "png-bad-crc", good[:29] + b"\0\0\0\0" + good[33:]
    # A profile, EXIF and an sRGB chunk before the image data.
    iccp = chunk(b"iCCP", b"icc\0\0" + zlib.compress(icc_profile(b"RGB ")))
    yield "png-iccp", png(6, 5, 2, 8, rgb, extra=iccp)
    yield "png-exif", png(6, 5, 2, 8, rgb, extra=chunk(b"eXIf", exif_tiff()))
    yield "png-srgb", png(6, 5, 2, 8, rgb, extra=chunk(b"sRGB", b"\0"))
    # Metadata after the image data too: eXIf, XMP in iTXt, raw profiles.
    yield "png-exif-after-idat", png(6, 5, 2, 8, rgb, after=chunk(b"eXIf", exif_with_directory()))
    xmp = xmp_packet().encode()
    yield "png-xmp-itxt", png(6, 5, 2, 8, rgb,
                              extra=chunk(b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0" + xmp),
                              after=chunk(b"iTXt", b"XML:com.adobe.xmp\0\1\0\0\0" +
                                          zlib.compress(xmp)))
    yield "png-raw-profiles", png(
        6, 5, 2, 8, rgb, extra=phys,
        after=(chunk(b"zTXt", b"Raw profile type exif\0\0" +
                     zlib.compress(raw_profile("exif", b"Exif\0\0" + exif_with_directory()))) +
               chunk(b"tEXt", b"Raw profile type iptc\0" + raw_profile("iptc", IPTC)) +
               chunk(b"zTXt", b"Raw profile type 8bim\0\0" +
                     zlib.compress(raw_profile("8bim", photoshop_resources())))))


def exif_tiff(orientation=6, dpi=300):
    """A little-endian TIFF structure: the orientation and a resolution."""
    entries = [(0x0112, 3, 1, orientation), (0x011A, 5, 1, 62), (0x011B, 5, 1, 70),
               (0x0128, 3, 1, 2)]
    ifd = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHII", *e) for e in entries) + struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<4I", dpi, 1, dpi, 1)


def exif_with_directory():
    """A big-endian TIFF structure without a resolution, its EXIF directory
    giving a size and a colour space."""
    ifd0 = [(0x0112, 3, 1, 3 << 16), (0x8769, 4, 1, 38)]
    exif = [(0xA001, 3, 1, 0xFFFF << 16), (0xA002, 4, 1, 999), (0xA003, 3, 1, 888 << 16)]
    def directory(entries):
        return struct.pack(">H", len(entries)) + b"".join(
            struct.pack(">HHII", *e) for e in entries) + struct.pack(">I", 0)
    return b"MM\0*" + struct.pack(">I", 8) + directory(ifd0) + directory(exif)


def xmp_packet(extra=""):
    return ("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
            "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
            "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
            "<dc:title>t</dc:title>" + extra + "</rdf:Description></rdf:RDF></x:xmpmeta>"
            "<?xpacket end='w'?>")


# IPTC-IIM: Keywords and Caption.
IPTC = b"\x1c\x02\x19\x00\x04boat\x1c\x02\x78\x00\x05dawn."


def photoshop_resources():
    """Resource blocks: the resolution (72 ppi) and the IPTC record."""
    def block(rid, data):
        return b"8BIM" + struct.pack(">H", rid) + b"\0\0" + struct.pack(">I", len(data)) + \
            data + b"\0" * (len(data) % 2)
    resolution = struct.pack(">IHHIHH", 72 << 16, 1, 1, 72 << 16, 1, 1)
    return block(0x03ED, resolution) + block(0x0404, IPTC)


def raw_profile(name, data):
    """A raw profile's text, as ImageMagick writes it."""
    hexed = data.hex()
    lines = "\n".join(hexed[i:i + 72] for i in range(0, len(hexed), 72))
    return ("\n%s\n%8d\n%s\n" % (name, len(data), lines)).encode()


def app(n, payload):
    return b"\xff" + bytes((0xE0 + n,)) + struct.pack(">H", len(payload) + 2) + payload


# --- JPEG ------------------------------------------------------------------

def ppm(w, h, grey=False):
    img = pattern(w, h)
    if grey:
        return b"P5 %d %d 255\n" % (w, h) + bytes(p[0] for row in img for p in row)
    return b"P6 %d %d 255\n" % (w, h) + bytes(c for row in img for p in row for c in p)


def cjpeg(source, *args):
    with tempfile.NamedTemporaryFile(suffix=".pnm") as f:
        f.write(source)
        f.flush()
        return subprocess.run(["cjpeg", *args, f.name], check=True,
                              stdout=subprocess.PIPE).stdout


def jpeg_seeds():
    colour, grey = ppm(19, 13), ppm(17, 9, grey=True)
    yield "jpeg-baseline", cjpeg(colour, "-quality", "80")
    yield "jpeg-progressive", cjpeg(colour, "-progressive")
    yield "jpeg-optimized-444", cjpeg(colour, "-optimize", "-sample", "1x1")
    yield "jpeg-422-restart", cjpeg(colour, "-sample", "2x1", "-restart", "1B")
    yield "jpeg-grey", cjpeg(grey)
    yield "jpeg-rgb", cjpeg(colour, "-rgb")
    yield "jpeg-arithmetic", cjpeg(colour, "-arithmetic")
    good = cjpeg(colour)
    yield "jpeg-truncated", good[:len(good) // 2]
    # The frame header claims a large image that the data does not hold.
    sof = good.find(b"\xff\xc0")
    yield "jpeg-lying-size", good[:sof + 5] + struct.pack(">HH", 30000, 30000) + good[sof + 9:]
    # EXIF after the JFIF header, or in its place; an ICC profile.
    jfif_end = 4 + struct.unpack(">H", good[4:6])[0]
    exif = app(1, b"Exif\0\0" + exif_tiff())
    yield "jpeg-exif", good[:jfif_end] + exif + good[jfif_end:]
    yield "jpeg-exif-no-jfif", good[:2] + exif + good[jfif_end:]
    icc = app(2, b"ICC_PROFILE\0\x01\x01" + icc_profile(b"RGB "))
    yield "jpeg-icc", good[:jfif_end] + icc + good[jfif_end:]
    yield "jpeg-cmyk-profile", cmyk_jpeg()
    # EXIF without a resolution (a dpi makes a new first directory), XMP and
    # its extension, Photoshop resources with IPTC.
    guid = b"0123456789ABCDEF0123456789ABCDEF"
    extended = xmp_packet("<dc:description>" + "x" * 40 + "</dc:description>").encode()
    half = len(extended) // 2
    rest = (app(1, b"Exif\0\0" + exif_with_directory()) +
            app(1, b"http://ns.adobe.com/xap/1.0/\0" + xmp_packet().encode()) +
            app(1, b"http://ns.adobe.com/xmp/extension/\0" + guid +
                struct.pack(">II", len(extended), 0) + extended[:half]) +
            app(1, b"http://ns.adobe.com/xmp/extension/\0" + guid +
                struct.pack(">II", len(extended), half) + extended[half:]) +
            app(13, b"Photoshop 3.0\0" + photoshop_resources()))
    yield "jpeg-metadata", good[:jfif_end] + rest + good[jfif_end:]
    # Damage libjpeg decodes past: a progressive file whose last scan is
    # cut, a baseline one without its end.
    progressive = cjpeg(colour, "-progressive")
    last_scan = progressive.rfind(b"\xff\xda")
    yield "jpeg-progressive-last-scan-cut", progressive[:(last_scan + len(progressive)) // 2]
    yield "jpeg-no-end-marker", good[:-2]


def cmyk_profile():
    """A CMYK input profile: a 2-point lut8 table from the inks to Lab."""
    table = bytearray()
    for c in (0, 1):
        for m in (0, 1):
            for y in (0, 1):
                for k in (0, 1):
                    light = (1 - k) * (1 - 0.4 * c) * (1 - 0.5 * m) * (1 - 0.1 * y)
                    table += bytes((round(255 * light), 128 - 40 * c + 50 * m, 128 + 60 * y))
    ramp = bytes(range(256))
    lut = (b"mft1\0\0\0\0" + bytes((4, 3, 2, 0)) +
           struct.pack(">9i", 65536, 0, 0, 0, 65536, 0, 0, 0, 65536) +
           ramp * 4 + bytes(table) + ramp * 3)
    header = icc_profile(b"CMYK", b"scnr", b"Lab ")[:128]
    body = struct.pack(">I4sII", 1, b"A2B0", 128 + 4 + 12, len(lut)) + lut
    return struct.pack(">I", 128 + len(body)) + header[4:] + body


def cmyk_jpeg():
    """An 8 x 8 CMYK baseline JPEG written by hand, each block flat: an
    Adobe marker (inverted CMYK), the profile, unit quantisation, the
    standard DC table and an AC table of one code (end of block)."""
    def segment(marker, payload):
        return b"\xff" + bytes((marker,)) + struct.pack(">H", len(payload) + 2) + payload
    dc_bits = bytes((0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0))
    ac_bits = bytes((1,) + (0,) * 15)
    out = b"\xff\xd8"
    out += segment(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 0))
    out += app(2, b"ICC_PROFILE\0\x01\x01" + cmyk_profile())
    out += segment(0xDB, b"\0" + b"\x01" * 64)
    out += segment(0xC0, struct.pack(">BHHB", 8, 8, 8, 4) +
                   b"".join(bytes((i, 0x11, 0)) for i in range(1, 5)))
    out += segment(0xC4, b"\x00" + dc_bits + bytes(range(12)) + b"\x10" + ac_bits + b"\0")
    out += segment(0xDA, bytes((4,)) + b"".join(bytes((i, 0)) for i in range(1, 5)) +
                   bytes((0, 63, 0)))
    # Per block: DC difference of category 0 ("00"), end of block ("0");
    # four blocks, then one-bits to the byte.
    out += bytes((0x00, 0x0F))
    return out + b"\xff\xd9"


# --- PDF -------------------------------------------------------------------

def pdf(objects, version="1.4", trailer_extra="", garbage=b""):
    """A PDF from numbered object bodies (1-based), object 1 the catalog."""
    out = bytearray(garbage + b"%PDF-" + version.encode() + b"\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        if isinstance(body, tuple):  # (dictionary, stream data)
            d, data = body
            out += b"%d 0 obj\n<< %s /Length %d >>\nstream\n" % (i, d.encode(), len(data))
            out += data + b"\nendstream\nendobj\n"
        else:
            out += b"%d 0 obj\n%s\nendobj\n" % (i, body.encode())
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R %s >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, trailer_extra.encode(), xref)
    return bytes(out)


def page_text(tag):
    return ("BT /F1 24 Tf 72 720 Td (%s) Tj ET\n0.2 0.4 0.8 rg 72 700 468 4 re f\n" % tag).encode()


FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def simple_pdf(pages=1, compress=False):
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None, FONT]
    kids = []
    for n in range(pages):
        data = page_text("P%d" % (n + 1))
        d = ""
        if compress:
            data, d = zlib.compress(data), "/Filter /FlateDecode"
        objects.append((d, data))
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                       "/Resources << /Font << /F1 3 0 R >> >> >>" % len(objects))
        kids.append("%d 0 R" % len(objects))
    objects[1] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), pages)
    return pdf(objects)


def rich_pdf():
    """A form field, an outline, a link, an image and a nested page tree."""
    image = zlib.compress(bytes(c for y in range(8) for x in range(8) for c in (x * 32, y * 32, 128)))
    objects = [
        "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /AcroForm << /Fields [7 0 R] "
        "/DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >> >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 2 /MediaBox [0 0 612 792] "
        "/Resources << /Font << /F1 3 0 R >> >> >>",
        FONT,
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 12 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 4 0 R /Contents 6 0 R /Annots [7 0 R 9 0 R] "
        "/Resources << /Font << /F1 3 0 R >> /XObject << /Im1 13 0 R >> >> >>",
        ("", page_text("R1") + b"q 64 0 0 64 400 80 cm /Im1 Do Q\n"),
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (value) /F 4 "
        "/Rect [72 600 272 624] /P 5 0 R /DA (/Helv 12 Tf 0 g) /AP << /N 8 0 R >> >>",
        ("/Type /XObject /Subtype /Form /BBox [0 0 200 24] "
         "/Resources << /Font << /Helv 3 0 R >> >>",
         b"/Tx BMC q BT /Helv 12 Tf 2 6 Td (value) Tj ET Q EMC"),
        "<< /Type /Annot /Subtype /Link /Rect [72 500 272 520] /Border [0 0 0] "
        "/A << /S /URI /URI (http://example.invalid/) >> >>",
        "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>",
        "<< /Title (Start) /Parent 10 0 R /Dest [5 0 R /Fit] >>",
        "<< /Type /Page /Parent 4 0 R /Contents 14 0 R >>",
        ("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
         "/BitsPerComponent 8 /Filter /FlateDecode", image),
        ("", page_text("R2")),
    ]
    return pdf(objects)


def feature_pdf(loops=False):
    """Two pages with everything a merge carries over besides pages: name
    trees with kids (destinations, embedded files, scripts), an old-style
    /Dests dictionary, links by name and by action chains, a nested outline,
    page labels, a field with widgets on both pages, a structure tree with a
    parent tree, role and class maps and IDs, and optional content with two
    configurations. Its names ("common", "name", "common.txt") are those the
    fuzz target's other file uses, so that merges meet clashes. With
    `loops`, the outline, a name tree and the structure tree refer back to
    themselves."""
    objects = [
        # 1 catalog
        "<< /Type /Catalog /Pages 2 0 R /Names 10 0 R /Dests << /old [3 0 R /Fit] >> "
        "/Outlines 20 0 R /PageLabels << /Nums [0 << /S /r >> 1 << /S /D /P (A-) /St 5 >>] >> "
        "/AcroForm 30 0 R /StructTreeRoot 40 0 R /MarkInfo << /Marked true >> /Lang (en) "
        "/OCProperties << /OCGs [50 0 R 51 0 R] /D << /BaseState /ON /OFF [51 0 R] "
        "/Order [50 0 R [(group) 51 0 R]] /RBGroups [[50 0 R 51 0 R]] /Locked [50 0 R] "
        "/AS [<< /Event /View /Category [/View] /OCGs [50 0 R] >>] >> "
        "/Configs [<< /Name (all) /BaseState /OFF /ON [50 0 R 51 0 R] >>] >> >>",
        # 2 pages
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        # 3, 4 pages
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /StructParents 0 /Annots [7 0 R 8 0 R 31 0 R] "
        "/Resources << /Font << /F1 5 0 R >> /Properties << /L1 50 0 R /L2 51 0 R >> "
        "/XObject << /X1 9 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Contents 12 0 R /StructParents 1 /Annots [32 0 R] "
        "/AA << /O << /S /GoTo /D (first) >> >> >>",
        FONT,
        # 6 contents of page 1
        ("", b"/P <</MCID 0>> BDC BT /F1 24 Tf 72 720 Td (F1) Tj ET EMC\n"
             b"/OC /L1 BDC BT /F1 12 Tf 72 640 Td (on) Tj ET EMC\n"
             b"/OC /L2 BDC BT /F1 12 Tf 72 620 Td (off) Tj ET EMC\nq /X1 Do Q\n"),
        # 7 link by name, with an action chain
        "<< /Type /Annot /Subtype /Link /Rect [72 80 200 100] /Dest (common) /StructParent 2 >>",
        "<< /Type /Annot /Subtype /Link /Rect [72 110 200 130] /A << /S /GoTo /D /old "
        "/Next [<< /S /GoTo /D [4 0 R /Fit] >> << /S /GoToE /T << /R /C /N (common.txt) >> >>] >> >>",
        # 9 a form XObject with marked content of its own
        ("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /StructParents 3",
         b"/Span <</MCID 0>> BDC EMC"),
        # 10 names
        "<< /Dests 11 0 R /EmbeddedFiles << /Names [(common.txt) 13 0 R] >> "
        "/JavaScript << /Names [(common) << /S /JavaScript /JS (var a = 1;) >>] >> >>",
        # 11 a destination tree with kids
        "<< /Kids [15 0 R 14 0 R] >>",
        ("", b"BT /F1 24 Tf 72 720 Td (F2) Tj ET\n"),
        "<< /Type /Filespec /F (common.txt) /UF (common.txt) /EF << /F 16 0 R >> >>",
        "<< /Limits [(first) (first)] /Names [(first) [3 0 R /Fit]] >>",
        "<< /Limits [(common) (common)] /Names [(common) [4 0 R /XYZ 0 792 0]] %s>>"
        % ("/Kids [11 0 R] " if loops else ""),
        ("/Type /EmbeddedFile", b"attached\n"),
        None, None, None,
        # 20 outline
        "<< /Type /Outlines /First 21 0 R /Last 22 0 R /Count 2 >>",
        "<< /Title (one) /Parent 20 0 R /Next 22 0 R /First 23 0 R /Last 23 0 R /Count -1 "
        "/Dest (first) /C [1 0 0] /F 3 >>",
        "<< /Title (two) /Parent 20 0 R /Prev 21 0 R %s/A << /S /GoTo /D (common) >> >>"
        % ("/Next 21 0 R " if loops else ""),
        "<< /Title (one.a) /Parent 21 0 R /Dest /old >>",
        None, None, None, None, None, None,
        # 30 form
        "<< /Fields [33 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R /Cour 34 0 R >> >> "
        "/NeedAppearances true /SigFlags 1 /CO [33 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Parent 33 0 R /P 3 0 R /Rect [72 600 272 624] "
        "/AP << /N 35 0 R >> >>",
        "<< /Type /Annot /Subtype /Widget /Parent 33 0 R /Rect [72 600 272 624] /DA (/Cour 10 Tf 0 g) "
        "/AA << /K << /S /JavaScript /JS (1) /Next << /S /GoTo /D (common) >> >> >> >>",
        "<< /FT /Tx /T (name) /V (value) /Kids [31 0 R 32 0 R] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
        ("/Type /XObject /Subtype /Form /BBox [0 0 200 24] /Resources << /Font << /Helv 5 0 R >> >>",
         b"/Tx BMC BT /Helv 12 Tf 2 6 Td (value) Tj ET EMC"),
        None, None, None, None,
        # 40 structure
        "<< /Type /StructTreeRoot /K [41 0 R] /ParentTree 44 0 R /ParentTreeNextKey 4 "
        "/RoleMap << /Heading /H1 /Para /P >> /ClassMap << /Box << /O /Layout /Padding 2 >> >> "
        "/IDTree << /Names [(common) 42 0 R (id2) 43 0 R] >> >>",
        "<< /Type /StructElem /S /Document /P 40 0 R /K [42 0 R 43 0 R 45 0 R] >>",
        "<< /Type /StructElem /S /Heading /P 41 0 R /Pg 3 0 R /K 0 /ID (common) /C [/Box 1] >>",
        "<< /Type /StructElem /S /Para /P 41 0 R /Pg 4 0 R /K [<< /Type /MCR /Pg 3 0 R /Stm 9 0 R "
        "/MCID 0 >>%s] /ID (id2) >>" % (" 41 0 R" if loops else ""),
        "<< /Kids [46 0 R] >>",
        "<< /Type /StructElem /S /Link /P 41 0 R /Pg 3 0 R /K << /Type /OBJR /Obj 7 0 R >> >>",
        "<< /Limits [0 3] /Nums [0 [42 0 R] 1 [] 2 45 0 R 3 [43 0 R]] >>",
        None, None, None,
        # 50, 51 optional content groups
        "<< /Type /OCG /Name (on) >>",
        "<< /Type /OCG /Name (off) /Intent /View >>",
    ]
    objects = [o if o is not None else "null" for o in objects]
    return pdf(objects, version="1.7")


def stream_bytes_pdf():
    """Streams that a copy from their bytes must read right: an indirect
    /Length, comments, names with "#" and nested dictionaries in their
    dictionaries, data that looks like references and like their end; and an
    indirect string."""
    first = "BT /F#31 12 Tf 20 100 Td (T1) Tj ET\n% 1 0 R endstream R\nq /X1 Do Q\n"
    form = "BT /F#31 8 Tf (in a form, 7 0 R) Tj ET\n"
    return pdf(
        ["<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 /MediaBox [ 0 0 200 200 ] >>",
         "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Annots [ 10 0 R ]\n"
         "   /Resources << /Font << /F#31 7 0 R >> /XObject << /X1 8 0 R >> >> >>",
         "<< /Type /Page /Parent 2 0 R /Contents [ 6 0 R 5 0 R ] "
         "/Resources << /Font << /F#31 7 0 R >> >> >>",
         "<< /Length 9 0 R % a comment that names 2 0 R\n"
         "   /DecodeParms << /Nested << /Deep [ (a\\) 1 0 R) 7 0 R ] >> >> >>\nstream\n"
         + first + "endstream",
         "<</Length 6>>stream\r\nq Q R\nendstream",
         FONT,
         "<< /Type /XObject /Subtype /Form /BBox [ 0 0 100 100 ] "
         "/Resources << /Font << /F#31 7 0 R >> >> /Length %d >>\nstream\n" % len(form)
         + form + "endstream",
         str(len(first)),
         "<< /Type /Annot /Subtype /Link /Rect [ 0 0 50 50 ] /Contents 11 0 R "
         "/Dest [ 4 0 R /Fit ] >>",
         "(to 4 0 R)"])


def qpdf(source, *args):
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.pdf"), os.path.join(d, "out.pdf")
        with open(src, "wb") as f:
            f.write(source)
        # Exit code 3 means "done, with warnings": the damaged seeds give it.
        # Fixed IDs and IVs, so that the seeds come out the same on every run.
        rc = subprocess.run(["qpdf", "--static-id", "--static-aes-iv", *args, src, dst],
                            stderr=subprocess.DEVNULL).returncode
        if rc not in (0, 3):
            raise RuntimeError("qpdf %s failed" % " ".join(args))
        with open(dst, "rb") as f:
            return f.read()


def pdf_seeds():
    one, three, rich = simple_pdf(), simple_pdf(3, compress=True), rich_pdf()
    yield "pdf-one-page", one
    yield "pdf-three-pages", three
    yield "pdf-rich", rich
    yield "pdf-rich-qpdf", qpdf(rich)
    yield "pdf-object-streams", qpdf(rich, "--object-streams=generate")
    yield "pdf-linearized", qpdf(three, "--linearize")
    yield "pdf-aes256-open", qpdf(one, "--encrypt", "", "owner", "256", "--")
    yield "pdf-rc4-open", qpdf(one, "--allow-weak-crypto", "--encrypt", "", "owner", "128",
                               "--use-aes=n", "--")
    yield "pdf-user-password", qpdf(one, "--encrypt", "user", "owner", "256", "--")
    yield "pdf-2.0", one.replace(b"%PDF-1.4", b"%PDF-2.0", 1)
    yield "pdf-junk-before-header", pdf(
        ["<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"], garbage=b"x" * 300 + b"\n")
    # An incremental update: page 1 replaced by one with other contents.
    update_at = len(one)
    extra = b"6 0 obj\n<< /Length 20 >>\nstream\nBT (updated) Tj ET\n\nendstream\nendobj\n"
    extra += (b"5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>"
              b"\nendobj\n")
    xref_at = update_at + len(extra)
    prev = int(one.rsplit(b"startxref\n", 1)[1].split(b"\n")[0])
    o6 = update_at
    o5 = update_at + extra.index(b"5 0 obj")
    extra += b"xref\n5 2\n%010d 00000 n \n%010d 00000 n \n" % (o5, o6)
    extra += b"trailer\n<< /Size 7 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        prev, xref_at)
    yield "pdf-incremental", one + extra
    # Damage that qpdf repairs, and damage that it cannot.
    yield "pdf-bad-xref-offsets", one.replace(b"0000000", b"0000001")
    yield "pdf-no-xref", one[:one.index(b"xref")]
    yield "pdf-truncated", three[:len(three) // 2]
    yield "pdf-page-tree-loop", pdf(
        ["<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"])
    yield "pdf-no-pages", pdf(["<< /Type /Catalog >>"])
    yield "pdf-bad-flate", pdf(
        ["<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
         ("/Filter /FlateDecode", b"this is not deflate data")])
    yield "not-a-pdf", b"Hello, this is plain text and no PDF at all.\n"
    # What a merge carries over besides pages, plain, in object streams, and
    # referring back to itself.
    features = feature_pdf()
    yield "pdf-features", features
    yield "pdf-features-object-streams", qpdf(features, "--object-streams=generate")
    yield "pdf-features-loops", feature_pdf(loops=True)
    yield "pdf-wrong-page-count", pdf(
        ["<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 9999999999 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"])
    yield "pdf-header-past-1024", pdf(
        ["<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"], garbage=b"x" * 1500 + b"\n")
    yield "pdf-stream-bytes", stream_bytes_pdf()
    # Junk before the header, the offsets counted from the header, as qpdf
    # reads them.
    yield "pdf-stream-bytes-junk-before-header", b"x" * 300 + b"\n" + stream_bytes_pdf()
    yield "pdf-trailer-id-integer", pdf(
        ["<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"], trailer_extra="/ID 5")


# --- SaveBMP harness inputs --------------------------------------------------

def dib(w, h, bits=24, rows=None, stride=None):
    stride = stride if stride is not None else (3 * w + 3) // 4 * 4
    n = rows if rows is not None else max(h, -h)
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, 0, 0, 0, 0, 0)
    pixels = bytes((i * 7 + i // stride * 3) & 255 for i in range(stride * n)) if stride else b""
    return header + pixels


def settings(box_w=0, box_h=0, dpi=0, keep=1, movable=1, old=0, fault=0, short=0, error=0):
    flags = keep | movable << 1 | old << 2
    return struct.pack("<iiiBBBB", box_w, box_h, dpi, flags, fault, short, error)


# Indices into the harness's table of calls that may fail, and its errors.
CALLS = {"GlobalAlloc": 0, "GlobalLock": 1, "GlobalUnlock": 2, "GlobalSize": 3,
         "CreateFileA": 4, "WriteFile": 5, "CloseHandle": 6, "DeleteFileA": 7,
         "GetVersionExA": 8}


def fault(call, nth=1, persistent=False):
    return CALLS[call] | (nth - 1) << 4 | (128 if persistent else 0)


def save_bmp_seeds():
    yield "own-size", settings() + dib(4, 2)
    yield "box-40x20-into-10x10", settings(10, 10, 150, keep=0) + dib(40, 20)
    yield "width-1", settings(dpi=75) + dib(1, 3)
    yield "width-4", settings(dpi=100) + dib(4, 4)
    yield "box-100x0", settings(100, 0) + dib(4, 2)
    yield "box-height-ignored", settings(0, 77) + dib(5, 3)
    yield "enlarge", settings(9, 9, 300, keep=0) + dib(3, 2)
    yield "shrink-3-to-2", settings(2, 9, 600) + dib(3, 1)
    yield "fixed-block", settings(6, 6, 1200, movable=0) + dib(7, 5)
    yield "top-down", settings() + dib(4, -2)
    yield "zero-width", settings(keep=0) + dib(0, 4, rows=4, stride=4)
    yield "short-pixel-area", settings(keep=0) + dib(100, 100, rows=1)
    yield "short-header", settings(keep=0) + dib(4, 2)[:20]
    yield "empty-movable", settings(keep=0)
    yield "empty-fixed", settings(keep=0, movable=0)
    yield "bit-count-lies", settings(3, 3) + dib(6, 2, bits=8)
    yield "huge-box", settings(0x7FFFFFFF, 0x7FFFFFFF) + dib(2, 2)
    yield "negative-box", settings(-5, 10, keep=0) + dib(4, 2)
    yield "huge-dpi", settings(dpi=100000000) + dib(2, 1)
    yield "negative-dpi", settings(dpi=-300) + dib(2, 1)
    yield "fail-create", settings(fault=fault("CreateFileA"), keep=0) + dib(4, 2)
    yield "fail-write", settings(2, 2, fault=fault("WriteFile"), error=1) + dib(4, 2)
    yield "fail-close", settings(fault=fault("CloseHandle"), keep=0) + dib(4, 2)
    yield "fail-alloc", settings(fault=fault("GlobalAlloc")) + dib(4, 2)
    yield "fail-lock-2", settings(2, 2, fault=fault("GlobalLock", 2)) + dib(4, 2)
    yield "fail-lock-3-scaled", settings(2, 2, fault=fault("GlobalLock", 3), keep=0) + dib(4, 2)
    yield "fail-size", settings(fault=fault("GlobalSize")) + dib(4, 2)
    yield "fail-everything", settings(3, 3, fault=fault("GlobalLock", persistent=True)) + dib(4, 2)
    yield "short-write", settings(short=11) + dib(4, 2)
    yield "old-family-fallback", settings(movable=0, old=1, fault=fault("GlobalLock"),
                                          error=2) + dib(4, 2)
    yield "old-family-persistent", settings(movable=0, old=1,
                                            fault=fault("GlobalLock", persistent=True),
                                            error=3) + dib(4, 2)
    yield "old-family-version-fails", settings(fault=fault("GetVersionExA"), old=1) + dib(4, 2)


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "seed-" + name), "wb") as f:
        f.write(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    targets = {
        "save_bmp": save_bmp_seeds(),
        "conv_file": (s for g in (bmp_seeds(), png_seeds(), jpeg_seeds()) for s in g),
        "dosu": pdf_seeds(),
    }
    for target, seeds in targets.items():
        directory = os.path.join(root, target)
        if os.path.isdir(directory):
            for name in os.listdir(directory):
                if name.startswith("seed-"):
                    os.remove(os.path.join(directory, name))
        count = 0
        for name, data in seeds:
            write(directory, name, data)
            count += 1
        print("%s: %d seeds" % (target, count))


if __name__ == "__main__":
    main()
