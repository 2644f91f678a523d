/* ridariv: the picture library that vavedad calls for new DIB blocks and for
 * file conversions.
 *
 * On Windows the host supplies its own ridariv.dll; this header declares the
 * interface vavedad relies on. On Linux, platform/ridariv builds our own
 * implementation of it as libridariv.so.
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

class RIDARIV_EXPORT CPictureLibrary {
 public:
  CPictureLibrary();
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

  /* Converts the file at sourceFile into the file at destFile. See the
   * conversion codes and results below. */
  int ConvFile(char* sourceFile, char* destFile, int conversion, int a, int b, int c,
               int d);
};

#endif /* RIDARIV_H */
