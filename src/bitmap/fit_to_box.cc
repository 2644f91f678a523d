#include "bitmap/fit_to_box.h"

#include <climits>
#include <cmath>

namespace vavedad {
namespace {

// Truncates toward zero. Values beyond int saturate rather than overflow, so
// that an absurd box gives a size the caller can reject.
int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

void FitToBox(int src_width, int src_height, int& width, int& height) {
  const int box_width = width;
  const int box_height = height;

  int h = TruncateToInt(static_cast<double>(box_width) * src_height / src_width + 0.5);
  if (h == 0) h = 1;
  int w = box_width;
  if (h > box_height) {
    h = box_height;  // without the minimum of 1
    w = TruncateToInt(static_cast<double>(box_height) * src_width / src_height + 0.5);
  }
  if (w == 0) w = 1;

  width = w;
  height = h;
}

}  // namespace vavedad
