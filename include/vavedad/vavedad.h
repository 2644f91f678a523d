/* vavedad: export images and documents held by a host application as files.
 *
 * One class, CFileExporter, with three independent operations:
 *
 *   SaveBMP          a DIB block in memory -> a 24-bit uncompressed BMP file,
 *                    optionally fitted into a box by nearest-neighbour scaling.
 *   EncodeJPEG_Main  an image file -> a JPEG file, through the picture library.
 *   AddPDF           merge one PDF into an existing PDF, in place.
 *
 * The class holds no state: any number of instances may exist, and every
 * method may be called on any instance, from any thread, in any order.
 *
 * Paths are narrow, null-terminated strings in the system code page. A DIB
 * block is a global memory handle (HGLOBAL on Windows; on Linux a handle from
 * the platform layer's GlobalAlloc) holding a 40-byte BITMAPINFOHEADER
 * followed directly by 24-bit bottom-up pixel rows, each padded to a multiple
 * of 4 bytes.
 *
 * Example:
 *
 *   CFileExporter exporter;
 *   // Fit into 800x600, record 300 dpi, leave the block with the caller.
 *   exporter.SaveBMP(path, 800, 600, hDib, 300, 1);
 *   long rc = exporter.EncodeJPEG_Main(bmpPath, jpgPath, 90, 300,
 *                                      VAVEDAD_JPEG_SUBSAMPLING_420, 0);
 *   int merged = exporter.AddPDF(sourcePdf, targetPdf);
 */
#ifndef VAVEDAD_VAVEDAD_H
#define VAVEDAD_VAVEDAD_H

#include "vavedad/export.h"

/* AddPDF's results of its own; its other results are the PDF library's
 * codes and Win32 error codes (see AddPDF). */
enum {
  VAVEDAD_ADDPDF_OK = 0,
  VAVEDAD_ADDPDF_NOTHING_TOUCHED = -1,
  VAVEDAD_ADDPDF_NOT_RESTORED = -2,
  VAVEDAD_ADDPDF_OPEN_FAILED = -2147352567 /* 0x80020009, DISP_E_EXCEPTION */
};

/* EncodeJPEG_Main's chroma subsampling values (its i3). */
enum {
  VAVEDAD_JPEG_SUBSAMPLING_420 = 0,
  VAVEDAD_JPEG_SUBSAMPLING_422 = 1,
  VAVEDAD_JPEG_SUBSAMPLING_444 = 2,
  VAVEDAD_JPEG_SUBSAMPLING_GREY = 3 /* a one-component greyscale JPEG */
};

/* EncodeJPEG_Main's flag bits (its i4). */
enum {
  VAVEDAD_JPEG_PROGRESSIVE = 1, /* progressive scans instead of baseline */
  VAVEDAD_JPEG_OPTIMIZE = 2     /* Huffman tables optimised for the image */
};

class VAVEDAD_EXPORT CFileExporter {
 public:
  CFileExporter();
  /* NOLINTNEXTLINE(performance-trivially-destructible): one of the exports hosts link */
  ~CFileExporter();
  CFileExporter& operator=(const CFileExporter& other);

  /* Merges sourcePdf into targetPdf in place: afterwards targetPdf holds the
   * pages of sourcePdf followed by the pages it held before. sourcePdf is
   * never changed. The merge is built in a new file beside targetPdf and
   * takes its place in one rename, flushed to the disk before 0 is
   * returned: at every instant, a crash or a power cut included, targetPdf
   * holds its former document or the whole merge. Merges into one target,
   * on threads or in processes, follow one another. A link is merged
   * through to the file it names, and stays.
   *
   * Returns:
   *   VAVEDAD_ADDPDF_OK (0)   merged;
   *   VAVEDAD_ADDPDF_NOTHING_TOUCHED (-1)
   *                       nothing was touched: targetPdf does not exist or
   *                       cannot be replaced (a link to nothing, a loop of
   *                       links, no regular file, held by another program,
   *                       another user's file the caller may not write),
   *                       a pointer is null, its path is too long, or its
   *                       lock cannot be had in its directory;
   *   a Win32 error code  sourcePdf cannot be copied beside targetPdf (2
   *                       when it does not exist, and when it is targetPdf
   *                       itself; 5 when it is no regular file); or the
   *                       merge could not be flushed or given the target's
   *                       security;
   *   VAVEDAD_ADDPDF_OPEN_FAILED (0x80020009, -2147352567 as an int)
   *                       the PDF library cannot open the copy;
   *   the PDF library's code of adding the pages, or of closing the
   *                       document when the merged file cannot be written.
   * With every result but 0, targetPdf holds exactly its former bytes.
   * VAVEDAD_ADDPDF_NOT_RESTORED (-2) is no longer returned. The merged
   * targetPdf keeps the former one's owner, group, permissions (or DACL)
   * and extended attributes. While a merge runs, its new file
   * "vak<16 hex digits>.tmp" and its lock file "vak<16 hex digits>.lck"
   * stand beside targetPdf; the next call removes any that a crash left. */
  int AddPDF(char* sourcePdf, char* targetPdf);

  /* Writes the image of hDib to fileName as a 24-bit BMP file.
   *
   * boxWidth/boxHeight: the box to fit the image into, keeping its aspect
   *   ratio (the image is enlarged if the box is larger). A boxWidth of 0
   *   keeps the image's own size and ignores boxHeight.
   * dpi: the resolution stamped into the header (0 leaves it unset).
   * keepSource: 0 hands hDib over to SaveBMP, which releases it with
   *   GlobalFree; any other value leaves it with the caller, unchanged.
   *
   * Reports nothing. The file is written to a new file
   * "bmp<16 hex digits>.tmp" beside fileName and takes its place, flushed to
   * the disk, only when complete, keeping the permissions, owner, group and
   * extended attributes of a file it replaces; on any failure a file already
   * at fileName keeps its bytes, and the new file is removed (one a crash
   * leaves, the next call removes). Only a file the caller could open for
   * writing is replaced. A link is followed to the file it names; a link to
   * nothing is left alone. A device or a FIFO is written to as it is and
   * never removed.
   * A block handed over is released on every way out but one: when it
   * cannot be opened to be read (its header, or its pixels when they are
   * written as they are), it stays with the caller. */
  void SaveBMP(char* fileName, int boxWidth, int boxHeight, void* hDib, int dpi, int keepSource);

  /* Converts the image file sourceFile to the JPEG file destFile through the
   * picture library, and returns its ConvFile result unchanged (0 on
   * success; the codes are ridariv.h's). The integers:
   *   i1  quality, 1 to 100 on libjpeg's scale; 0 means 75;
   *   i2  dots per inch recorded in the JFIF header, 1 to 65535; 0 keeps
   *       the source's resolution;
   *   i3  chroma subsampling, a VAVEDAD_JPEG_SUBSAMPLING_* value;
   *   i4  VAVEDAD_JPEG_* flag bits; any other bit is an error.
   * ConvFile takes them in another order: i2, i3, i4, then i1. */
  long EncodeJPEG_Main(char* sourceFile, char* destFile, int i1, int i2, int i3, int i4);

 private:
  /* A new DIB block holding hDib scaled to newWidth x newHeight by nearest
   * neighbour, or null. The caller owns it. */
  void* Nearest(void* hDib, int newWidth, int newHeight);
};

#endif /* VAVEDAD_VAVEDAD_H */
