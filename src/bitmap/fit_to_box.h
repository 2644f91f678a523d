#ifndef VAVEDAD_BITMAP_FIT_TO_BOX_H
#define VAVEDAD_BITMAP_FIT_TO_BOX_H

namespace vavedad {

// Fits a src_width x src_height image into the box (width, height), keeping its
// aspect ratio; on return width and height hold the fitted size. The height
// is derived from the box width and only limited by the box height, so a box
// larger than the image enlarges it. src_width and src_height must be positive.
void FitToBox(int src_width, int src_height, int& width, int& height);

}  // namespace vavedad

#endif  // VAVEDAD_BITMAP_FIT_TO_BOX_H
