/*
 * Turns a picture and its settings into libjpeg parameters and metadata markers.
 * ConfigureCompressor runs before jpeg_start_compress and WriteMarkers right after it, before any
 * row. The choice of grey or colour is made in one place, because both the sampling factors and
 * the restart interval depend on it and must agree.
 */
#include "ridariv/encode/jpeg_settings.h"

namespace ridariv {
namespace {

J_COLOR_SPACE ColorSpaceOf(Layout layout) {
  switch (layout) {
    case Layout::kGrey:
      return JCS_GRAYSCALE;
    case Layout::kRGB:
      return JCS_RGB;
    case Layout::kBGR:
      return JCS_EXT_BGR;
    case Layout::kBGRX:
      return JCS_EXT_BGRX;
  }
  return JCS_UNKNOWN;
}

}  // namespace

bool EncodesGrey(const Picture& picture, const EncodeSettings& settings) {
  return picture.grey() || settings.subsampling == RIDARIV_SUBSAMPLING_GREY;
}

unsigned RestartInterval(const Picture& picture, const EncodeSettings& settings) {
  if (settings.progressive || picture.height <= kStripRows) return 0;
  // A grey JPEG's scan has one component, whose MCU is one 8 x 8 block.
  int mcu_width = 8, mcu_height = 8;
  if (!EncodesGrey(picture, settings)) {
    // Both subsampled forms have MCUs 16 pixels wide, but only 4:2:0 makes them 16 high.
    if (settings.subsampling != RIDARIV_SUBSAMPLING_444) mcu_width = 16;
    if (settings.subsampling == RIDARIV_SUBSAMPLING_420) mcu_height = 16;
  }
  // Partial MCUs at the right edge count in full: a 4:2:0 image 100 pixels wide has (100 + 15) /
  // 16 = 7 across.
  const unsigned across = static_cast<unsigned>((picture.width + mcu_width - 1) / mcu_width);
  return across * static_cast<unsigned>(kStripRows / mcu_height);
}

void ConfigureCompressor(j_compress_ptr cinfo, const Picture& picture,
                         const EncodeSettings& settings, JDIMENSION rows) {
  cinfo->image_width = static_cast<JDIMENSION>(picture.width);
  cinfo->image_height = rows;
  cinfo->in_color_space = ColorSpaceOf(picture.layout);
  cinfo->input_components = BytesPerPixel(picture.layout);
  // This needs in_color_space set already, and it resets the density, optimisation and restart
  // fields, so those are assigned further down.
  jpeg_set_defaults(cinfo);
  if (EncodesGrey(picture, settings)) {
    jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
  } else {
    // The defaults are 4:2:0: luma 2x2, both chroma components 1x1.
    jpeg_component_info* luma = &cinfo->comp_info[0];
    luma->h_samp_factor = settings.subsampling == RIDARIV_SUBSAMPLING_444 ? 1 : 2;
    luma->v_samp_factor = settings.subsampling == RIDARIV_SUBSAMPLING_420 ? 2 : 1;
  }
  // TRUE holds the quantisation values to 255, as baseline JPEG requires, even at the lowest
  // qualities.
  jpeg_set_quality(cinfo, settings.quality, TRUE);
  cinfo->write_JFIF_header = TRUE;
  cinfo->density_unit = static_cast<UINT8>(settings.density.unit);
  cinfo->X_density = static_cast<UINT16>(settings.density.x);
  cinfo->Y_density = static_cast<UINT16>(settings.density.y);
  cinfo->optimize_coding = settings.optimize ? TRUE : FALSE;
  // The scan script is built from the components, so the colour space must be settled by now.
  if (settings.progressive) jpeg_simple_progression(cinfo);
  // Taken from the whole picture, not from `rows`: a compressor set up for one strip gets the same
  // interval as one for the full image.
  cinfo->restart_interval = RestartInterval(picture, settings);
}

void WriteMarkers(j_compress_ptr cinfo, const EncodeSettings& settings) {
  auto write = [cinfo](int marker, const Bytes& payload) {
    if (!payload.empty())
      jpeg_write_marker(cinfo, marker, payload.data(), static_cast<unsigned>(payload.size()));
  };
  if (settings.exif) write(JPEG_APP0 + 1, *settings.exif);
  if (settings.xmp)
    for (const Bytes& payload : *settings.xmp) write(JPEG_APP0 + 1, payload);
  // libjpeg raises an error for a profile of no bytes, so an empty one is skipped here.
  if (settings.icc && !settings.icc->empty())
    jpeg_write_icc_profile(cinfo, settings.icc->data(),
                           static_cast<unsigned>(settings.icc->size()));
  if (settings.photoshop)
    for (const Bytes& payload : *settings.photoshop) write(JPEG_APP0 + 13, payload);
}

}  // namespace ridariv
