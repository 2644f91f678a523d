#include "bitmap/fit_to_box.h"

#include <climits>

#include <gtest/gtest.h>

namespace {

struct FitCase {
  int src_width, src_height, box_width, box_height;
  int width, height;  // expected
};

class FitToBoxTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToBoxTest, FitsAsComputedByHand) {
  const FitCase& c = GetParam();
  int w = c.box_width;
  int h = c.box_height;
  vavedad::FitToBox(c.src_width, c.src_height, w, h);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitToBoxTest,
    ::testing::Values(FitCase{200, 100, 50, 50, 50, 25},      // width limits
                      FitCase{200, 100, 100, 400, 100, 50},   // height only limits
                      FitCase{200, 100, 400, 400, 400, 200},  // a larger box enlarges
                      FitCase{200, 100, 200, 100, 200, 100},  // the image's own size
                      FitCase{40, 20, 10, 10, 10, 5}, FitCase{4, 2, 2, 1, 2, 1},
                      FitCase{100, 300, 100, 100, 33, 100},  // 100*100/300+0.5 = 33.83
                      FitCase{3, 2, 5, 100, 5, 3},           // 5*2/3+0.5 = 3.83
                      FitCase{1000, 1, 1, 1, 1, 1},          // h of 0 becomes 1
                      FitCase{1, 1000, 10, 5, 1, 5},         // w of 0 becomes 1
                      FitCase{640, 480, 100, 0, 1, 0},       // box height 0: h stays 0
                      FitCase{40, 20, -10, 10, -10, -4},     // negative box width
                      FitCase{40, 20, 10, -3, -5, -3},       // negative box height: -3*40/20+0.5
                      FitCase{1, 2, INT_MAX, INT_MAX, INT_MAX, INT_MAX},  // h saturates
                      FitCase{2, 1, INT_MAX, INT_MAX, INT_MAX, 1073741824}));

}  // namespace
