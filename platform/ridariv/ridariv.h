/* ridariv: the picture library that vavedad calls for new DIB blocks and for
 * file conversions.
 *
 * On Windows the host supplies its own ridariv.dll; this header declares the
 * interface vavedad relies on. On Linux, siblings/ridariv builds our own
 * implementation of it as libridariv.so, on libjpeg-turbo, libpng and lcms2.
 *
 * The class holds no state: objects are cheap, and any number of them may be
 * used from any number of threads at once.
 */
#ifndef RIDARIV_H
#define RIDARIV_H

#if defined(RIDARIV_STATIC)
#define RIDARIV_EXPORT
#elif defined(_WIN32)
#if defined(RIDARIV_BUILDING)
#define RIDARIV_EXPORT __declspec(dllexport)
#else
#define RIDARIV_EXPORT __declspec(dllimport)
#endif
#else
#define RIDARIV_EXPORT __attribute__((visibility("default")))
#endif

/* ConvFile's conversion codes. */
enum {
  RIDARIV_CONVERT_JPEG = 10 /* an image file to a JFIF JPEG file */
};

/* ConvFile's chroma subsampling values (its fifth argument). */
enum {
  RIDARIV_SUBSAMPLING_420 = 0,
  RIDARIV_SUBSAMPLING_422 = 1,
  RIDARIV_SUBSAMPLING_444 = 2,
  RIDARIV_SUBSAMPLING_GREY = 3 /* a one-component greyscale JPEG */
};

/* ConvFile's flag bits (its sixth argument). */
enum {
  RIDARIV_FLAG_PROGRESSIVE = 1, /* progressive scans instead of baseline */
  RIDARIV_FLAG_OPTIMIZE = 2     /* Huffman tables optimised for the image */
};

/* ConvFile's results. */
enum {
  RIDARIV_OK = 0,
  RIDARIV_E_OPEN_SOURCE = -1, /* the source cannot be opened or read, or is
                                 not a regular file */
  RIDARIV_E_FORMAT = -2,      /* the source is not a supported image, or it
                                 is damaged */
  RIDARIV_E_WRITE_DEST = -3,  /* the destination cannot be created, written,
                                 closed or put in place */
  RIDARIV_E_PARAMETER = -4,   /* a null or empty path, or an integer out of
                                 range */
  RIDARIV_E_CONVERSION = -5,  /* the conversion code is not one listed above */
  RIDARIV_E_TOO_LARGE = -6,   /* the image, or the source file, exceeds the
                                 limits below */
  RIDARIV_E_NO_MEMORY = -7,   /* memory ran out */
  RIDARIV_E_INTERNAL = -8     /* an unexpected internal failure */
};

/* Limits that protect the host's memory. An image is too large when a side
 * exceeds RIDARIV_MAX_SIDE pixels (the largest a JPEG encoder here
 * accepts), so it has at most RIDARIV_MAX_PIXELS (65500 x 65500): a
 * conversion reads and writes it a strip of rows at a time, whatever its
 * size. One that must hold the whole image at once is refused beyond
 * RIDARIV_MAX_WHOLE_PIXELS pixels (16384 x 16384): progressive or optimised
 * output, an interlaced PNG, a progressive or multi-scan JPEG. A source
 * file is too large beyond RIDARIV_MAX_SOURCE_BYTES. */
#define RIDARIV_MAX_SIDE 65500
#define RIDARIV_MAX_PIXELS 4290250000ull
#define RIDARIV_MAX_WHOLE_PIXELS 268435456ull
#define RIDARIV_MAX_SOURCE_BYTES 2147483648ull

class RIDARIV_EXPORT CPictureLibrary {
 public:
  CPictureLibrary();
  /* NOLINTNEXTLINE(performance-trivially-destructible): one of the exports vavedad links */
  ~CPictureLibrary();
  CPictureLibrary(const CPictureLibrary&) = delete;
  CPictureLibrary& operator=(const CPictureLibrary&) = delete;

  /* A new movable global memory block (GlobalAlloc(GHND, ...)) holding a
   * packed 24-bit DIB of width x height: a 40-byte BITMAPINFOHEADER (biSize
   * 40, the width, the height as a positive, bottom-up value, planes 1, 24
   * bits, BI_RGB, biSizeImage = stride x height), then stride x height bytes
   * of pixels, all zero, where stride = ((3 x width + 3) / 4) x 4.
   *
   * Returns null, allocating nothing, when width or height is below 1, when
   * the size does not fit in 32 bits, or when memory runs out. The caller
   * owns the block and releases it with GlobalFree. */
  void* PrepareDIB(int width, int height);

  /* Converts the image file at sourceFile into a file at destFile.
   *
   * conversion RIDARIV_CONVERT_JPEG (10) writes a JFIF JPEG, baseline or
   * progressive. The source is recognised by its content, whatever its name:
   *   BMP   OS/2 1.x and 2.x headers, BITMAPINFOHEADER, V4 or V5 header; 1,
   *         4 or 8 bits with a palette, 16 or 32 bits with BI_RGB or
   *         BI_BITFIELDS, 24 bits; RLE8 and RLE4 (pixels the codes skip take
   *         the first palette colour); bottom-up or top-down. Embedded
   *         JPEG/PNG are refused (RIDARIV_E_FORMAT). 16 or 32 bits with
   *         an alpha mask (BI_BITFIELDS in a V3, V4 or V5 header, or
   *         BI_ALPHABITFIELDS) are composited over white, as a PNG is,
   *         unless every alpha is zero (then opaque); BI_RGB is opaque.
   *   PNG   every colour type and bit depth, interlaced or not; 16-bit
   *         samples are scaled to 8 bits and alpha is composited over white.
   *         Gamma is not applied.
   *   JPEG  decoded and encoded anew (greyscale, YCbCr, RGB, CMYK, YCCK).
   *         CMYK and YCCK go to sRGB through the file's CMYK profile, or
   *         without one by multiplying the inks out. A damaged or cut-short
   *         file converts as libjpeg decodes it, unless libjpeg finds the
   *         damage before the first scan, or in it before half of the
   *         image's rows (RIDARIV_E_FORMAT).
   * The JPEG carries the source's ICC profile (PNG iCCP, JPEG APP2, BMP V5
   * embedded) where it describes the JPEG's components, unconverted; its
   * EXIF data (JPEG APP1, PNG eXIf or raw profile), orientation included,
   * with the resolution, pixel dimensions and colour space made those of
   * the JPEG; its XMP (JPEG APP1, extended XMP too; PNG iTXt or raw
   * profile), byte for byte; its Photoshop resources and IPTC record (JPEG
   * APP13; PNG raw profiles), with the resolution made the JPEG's. A PNG's
   * metadata is read wherever it lies, after the image data too.
   * A greyscale source (an 8-bit grey image: a grey PNG, a grey JPEG, or a
   * BMP whose palette holds only greys) gives a greyscale JPEG whatever
   * `subsampling` says.
   *
   *   dpi          0 keeps the source's resolution (a BMP's pixels per metre
   *                or a PNG's pHYs in metres, converted to dots per inch and
   *                rounded; a JPEG's JFIF density as it stands; where these
   *                give none, the EXIF resolution), or none when the source
   *                records none; 1..65535 records that many dots per inch.
   *   subsampling  a RIDARIV_SUBSAMPLING_* value (0..3).
   *   flags        RIDARIV_FLAG_* bits; any other bit is a parameter error.
   *   quality      1..100, as libjpeg's quality scale; 0 means 75.
   *
   * A baseline JPEG taller than 64 rows has a restart marker after every 64
   * rows. One of at least 100 000 pixels and more than 64 rows, optimised
   * or not, is encoded in strips on several threads: the caller's and those
   * of a pool the library keeps for the whole process (one fewer than the
   * cores the process may run on, so that with the caller's every core
   * works), shared by conversions running at once, stopped when the library
   * is unloaded. The file is the same whatever the number of threads.
   * Progressive output stays on the calling thread.
   *
   * The JPEG is written to a temporary file in destFile's directory, flushed
   * to disk and renamed over destFile only when complete, and the directory
   * is flushed after, so on any failure no file is left behind and a file
   * already at destFile keeps its bytes. A file it replaces keeps its mode,
   * owner and group (as far as the process may set them); a new file gets
   * the mode the umask leaves. A symbolic link at destFile is followed to
   * the file it names, which is replaced; other hard links of destFile keep
   * the old bytes. A destFile that is a directory, device, FIFO or socket,
   * a link to nothing or a loop of links, or a file the caller could not
   * open for writing, is left alone (RIDARIV_E_WRITE_DEST). The source is read a strip of rows at a
   * time as the JPEG is written, stays open until the JPEG is in place, and is never changed; a
   * source that shrinks or is written to meanwhile gives RIDARIV_E_OPEN_SOURCE. sourceFile and
   * destFile may name the same file, which then ends up holding the JPEG.
   *
   * Returns RIDARIV_OK or one of the negative RIDARIV_E_* codes above. The
   * conversion code is checked first, then the paths and integers, then the
   * source. Never throws. */
  int ConvFile(char* sourceFile, char* destFile, int conversion, int dpi, int subsampling,
               int flags, int quality);
};

#endif /* RIDARIV_H */
