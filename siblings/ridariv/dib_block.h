// The block PrepareDIB hands out, made apart from the class so that the
// Windows stand-ins (stand_ins/) hand out the very same.
#ifndef RIDARIV_DIB_BLOCK_H
#define RIDARIV_DIB_BLOCK_H

namespace ridariv {

// A movable global block (GHND, zero-filled) holding a BITMAPINFOHEADER of a
// bottom-up 24-bit image of `width` x `height` and then its pixels, the
// rows padded to four bytes; null for a side below 1, a block past 4 GiB,
// or no memory.
void* NewDIBBlock(int width, int height);

}  // namespace ridariv

#endif  // RIDARIV_DIB_BLOCK_H
