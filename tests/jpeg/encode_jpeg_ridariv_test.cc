// EncodeJPEG_Main with the real picture library: the host's natural order
// (quality, dpi, subsampling, flags) reaches the JPEG.
#include <gtest/gtest.h>

#include "ridariv/ridariv.h"
#include "testing/images/image_files.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

namespace {

TEST(EncodeJPEGWithRidarivTest, HostsIntegersGoWhereTheyMean) {
  testutil::TempDir dir;
  std::string source = dir.File("picture.bmp"), dest = dir.File("picture.jpg");
  const imagefiles::Image truth = imagefiles::Pattern(48, 32);
  testutil::WriteFile(source, imagefiles::MakeBMP24(truth));

  CFileExporter exporter;
  // Quality 95, 300 dpi, 4:2:2, progressive.
  ASSERT_EQ(exporter.EncodeJPEG_Main(source.data(), dest.data(), 95, 300, RIDARIV_SUBSAMPLING_422,
                                     RIDARIV_FLAG_PROGRESSIVE),
            RIDARIV_OK);
  auto m = imagefiles::ReadMarkers(testutil::ReadFile(dest));
  EXPECT_EQ(m.density_unit, 1);
  EXPECT_EQ(m.x_density, 300);
  EXPECT_EQ(m.y_density, 300);
  EXPECT_EQ(m.sof, 0xC2);
  EXPECT_EQ(m.sampling, (std::vector<std::uint8_t>{0x21, 0x11, 0x11}));
  EXPECT_GE(imagefiles::PSNR(imagefiles::DecodeWithDjpeg(dest), truth), 30);

  // The library's codes come back as they are.
  EXPECT_EQ(exporter.EncodeJPEG_Main(source.data(), dest.data(), 101, 0, 0, 0),
            RIDARIV_E_PARAMETER);
  char missing[] = "/nonexistent/picture.bmp";
  EXPECT_EQ(exporter.EncodeJPEG_Main(missing, dest.data(), 90, 0, 0, 0), RIDARIV_E_OPEN_SOURCE);
}

}  // namespace
