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
 *   long rc = exporter.EncodeJPEG_Main(bmpPath, jpgPath, 90, 300, 0, 0);
 *   int merged = exporter.AddPDF(sourcePdf, targetPdf);
 */
#ifndef VAVEDAD_VAVEDAD_H
#define VAVEDAD_VAVEDAD_H

#include "vavedad/export.h"

class VAVEDAD_EXPORT CFileExporter {
 public:
  CFileExporter();
  ~CFileExporter();
  CFileExporter& operator=(const CFileExporter& other);

  /* Merges sourcePdf into targetPdf in place: afterwards targetPdf holds the
   * pages of sourcePdf followed by the pages it held before. sourcePdf is
   * never changed. If the merge fails, targetPdf keeps its former bytes.
   *
   * Returns the PDF library's result of adding the pages (0 on success), or:
   *   -1                  targetPdf cannot be moved aside (it does not exist,
   *                       a pointer is null, its path is too long, or no
   *                       temporary name could be had in its directory);
   *   a Win32 error code  sourcePdf cannot be copied to targetPdf's name
   *                       (2 when it does not exist; 2 as well when it names
   *                       the same file as targetPdf; 5 when it is no
   *                       regular file); or, after the merge, the former
   *                       target could not be deleted, and the merge was
   *                       undone;
   *   0x80020009          the PDF library cannot open the copy
   *                       (-2147352567 as an int);
   *   the PDF library's close code, when the merged file cannot be written;
   *   -2                  a step failed and the former target could not be
   *                       moved back: it is kept, whole, in the file
   *                       "vakXXXX.tmp" (one to four hex digits) in
   *                       targetPdf's directory, and targetPdf may hold a
   *                       copy of sourcePdf, or the merge.
   * With every result but 0 and -2, targetPdf holds exactly its former bytes.
   * The merged targetPdf keeps the former one's owner, group and
   * permissions. The merge sets targetPdf aside under such a temporary name
   * while it runs; a non-empty "vak" file left behind holds a former target
   * whose call did not finish (or returned -2). A second call on the same
   * target while one runs returns -1 and touches nothing. */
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
   * Reports nothing. The file is written to a temporary file "bmpXXXX.tmp"
   * beside fileName and takes its place only when complete, keeping the
   * permissions of a file it replaces; on any failure a file already at
   * fileName keeps its bytes and no temporary file stays. A link is
   * followed to the file it names. A device or a FIFO is written to as it
   * is and never removed. A block that cannot be locked is never
   * released. */
  void SaveBMP(char* fileName, int boxWidth, int boxHeight, void* hDib, int dpi,
               int keepSource);

  /* Converts the image file sourceFile to the JPEG file destFile through the
   * picture library, and returns its result unchanged (0 on success). The
   * integers are, in order: quality, dpi, chroma subsampling, flags; see
   * ridariv.h for their meaning and for the result codes. */
  long EncodeJPEG_Main(char* sourceFile, char* destFile, int i1, int i2, int i3,
                       int i4);

 private:
  /* A new DIB block holding hDib scaled to newWidth x newHeight by nearest
   * neighbour, or null. The caller owns it. */
  void* Nearest(void* hDib, int newWidth, int newHeight);
};

#endif /* VAVEDAD_VAVEDAD_H */
