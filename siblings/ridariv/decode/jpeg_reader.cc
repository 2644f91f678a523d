#include "ridariv/decode/jpeg_reader.h"

#include <cstdlib>
#include <cstring>

#include "ridariv/decode/byte_stream.h"
#include "ridariv/decode/cmyk_to_rgb.h"
#include "ridariv/jpeg_errors.h"
#include "ridariv/metadata/exif.h"
#include "ridariv/metadata/icc_profile.h"
#include "ridariv/metadata/photoshop_resources.h"
#include "ridariv/metadata/xmp.h"

namespace ridariv {
namespace {

// More scans than any real progressive file has; a file with more is built
// to make decoding take forever.
constexpr int kMaxScans = 500;

// Working memory libjpeg may take for one image (a progressive file keeps
// every coefficient of the image).
constexpr long kMaxDecoderMemory = 1L << 30;

// The most markers of extended XMP, and of Photoshop resources, carried
// over: as many as a profile may take (255), some 16 MB.
constexpr std::size_t kMaxCarriedMarkers = 255;

void CheckScanCount(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = JERR_NOT_COMPILED;
    cinfo->err->error_exit(cinfo);
  }
}

// libjpeg's input, from the file through a ByteStream.
struct StreamSource {
  jpeg_source_mgr pub;
  ByteStream* stream;
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<StreamSource*>(cinfo->src);
  const std::uint8_t* data = nullptr;
  const std::size_t n = source->stream->Take(&data);
  if (n > 0) {
    source->pub.next_input_byte = data;
    source->pub.bytes_in_buffer = n;
    return TRUE;
  }
  if (source->stream->failed()) ERREXIT(cinfo, JERR_FILE_READ);
  // The file ends early: an end marker in its place, as libjpeg's own
  // sources do, after a warning that counts as damage.
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  WARNMS(cinfo, JWRN_JPEG_EOF);
  source->pub.next_input_byte = kEnd;
  source->pub.bytes_in_buffer = 2;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  auto* source = reinterpret_cast<StreamSource*>(cinfo->src);
  if (count <= 0) return;
  const std::size_t n = static_cast<std::size_t>(count);
  if (n <= source->pub.bytes_in_buffer) {
    source->pub.next_input_byte += n;
    source->pub.bytes_in_buffer -= n;
    return;
  }
  source->stream->Skip(n - source->pub.bytes_in_buffer);
  source->pub.bytes_in_buffer = 0;
}

// The functions that call setjmp are in plain C style: see jpeg_errors.h.
class JpegRows : public RowSource {
 public:
  explicit JpegRows(const SourceFile& file) : stream_(file, 0, file.size()) {}
  ~JpegRows() override {
    if (created_) jpeg_destroy_decompress(&cinfo_);
    std::free(icc_data_);
  }

  int Open();
  int ReadStrip(int first, int count, Strip* strip) override;
  int Finish() override;

 private:
  int Failed() {
    failed_ = stream_.failed() ? RIDARIV_E_OPEN_SOURCE
                               : ResultForJpegError(errors_.pub, RIDARIV_E_FORMAT);
    return failed_;
  }
  int ReadHeader();
  int ReadProfile();
  void TakeMetadata();
  int Start();

  ByteStream stream_;
  jpeg_decompress_struct cinfo_{};
  JpegErrorManager errors_{};
  jpeg_progress_mgr progress_{};
  StreamSource source_{};
  bool created_ = false;
  int failed_ = RIDARIV_OK;
  JOCTET* icc_data_ = nullptr;  // from jpeg_read_icc_profile, malloc'd
  unsigned int icc_size_ = 0;
  std::unique_ptr<CmykToRgb> cmyk_;  // for a four-component image
  JSAMPROW rows_[kStripRows] = {};
};

int JpegRows::Open() {
  if (!stream_.Allocate()) return RIDARIV_E_NO_MEMORY;
  if (int rc = ReadHeader(); rc != RIDARIV_OK) return rc;
  if (int rc = ReadProfile(); rc != RIDARIV_OK) return rc;
  TakeMetadata();
  return Start();
}

int JpegRows::ReadHeader() {
  cinfo_.err = InstallErrorManager(&errors_, Damage::kFatalWhereItHidesMost);
  if (setjmp(errors_.jump)) return Failed();
  jpeg_create_decompress(&cinfo_);
  created_ = true;
  cinfo_.mem->max_memory_to_use = kMaxDecoderMemory;
  progress_.progress_monitor = CheckScanCount;
  cinfo_.progress = &progress_;
  source_.pub.init_source = InitSource;
  source_.pub.fill_input_buffer = FillInputBuffer;
  source_.pub.skip_input_data = SkipInputData;
  source_.pub.resync_to_restart = jpeg_resync_to_restart;
  source_.pub.term_source = TermSource;
  source_.stream = &stream_;
  cinfo_.src = &source_.pub;
  jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);
  jpeg_save_markers(&cinfo_, JPEG_APP0 + 13, 0xFFFF);
  jpeg_read_header(&cinfo_, TRUE);
  // Several scans are read whole, as coefficients, before the first row.
  if (jpeg_has_multiple_scans(&cinfo_))
    return CheckWholeImageSize(cinfo_.image_width, cinfo_.image_height);
  return CheckImageSize(cinfo_.image_width, cinfo_.image_height);
}

int JpegRows::ReadProfile() {
  if (setjmp(errors_.jump)) return Failed();
  if (!jpeg_read_icc_profile(&cinfo_, &icc_data_, &icc_size_)) icc_size_ = 0;
  return RIDARIV_OK;
}

void JpegRows::TakeMetadata() {
  if (icc_data_ && icc_size_ > 0) {
    Bytes icc(icc_data_, icc_data_ + icc_size_);
    if (LooksLikeProfile(icc)) picture_.icc = std::move(icc);
  }
  std::free(icc_data_);
  icc_data_ = nullptr;
  // The first EXIF and standard XMP, every piece of extended XMP and of
  // the Photoshop resources, in order.
  bool have_xmp = false;
  for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m; m = m->next) {
    auto payload = [m] { return Bytes(m->data, m->data + m->data_length); };
    if (m->marker == JPEG_APP0 + 1) {
      if (IsExifPayload(m->data, m->data_length)) {
        if (picture_.exif.empty()) picture_.exif = payload();
      } else if (IsXmpPayload(m->data, m->data_length)) {
        if (!have_xmp) picture_.xmp.insert(picture_.xmp.begin(), payload());
        have_xmp = true;
      } else if (IsExtendedXmpPayload(m->data, m->data_length) &&
                 picture_.xmp.size() <= kMaxCarriedMarkers) {
        picture_.xmp.push_back(payload());
      }
    } else if (m->marker == JPEG_APP0 + 13 && IsPhotoshopPayload(m->data, m->data_length) &&
               picture_.photoshop.size() < kMaxCarriedMarkers) {
      picture_.photoshop.push_back(payload());
    }
  }
  // Extended XMP is the rest of a standard packet: without one it is no XMP.
  if (!have_xmp) picture_.xmp.clear();
  if (cinfo_.saw_JFIF_marker && cinfo_.density_unit <= 2 && cinfo_.X_density > 0 &&
      cinfo_.Y_density > 0)
    picture_.density = Density{cinfo_.density_unit, cinfo_.X_density, cinfo_.Y_density};
  if (picture_.density.unit == 0) ExifDensity(picture_.exif, &picture_.density);

  switch (cinfo_.jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo_.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo_.out_color_space = JCS_CMYK;
      // Adobe's files store CMYK inverted, and so nearly every file does.
      cmyk_ = std::make_unique<CmykToRgb>(cinfo_.saw_Adobe_marker != 0);
      cmyk_->UseProfile(picture_.icc);
      picture_.icc.clear();  // the pixels are sRGB now, or the profile no use
      picture_.made_srgb = true;
      break;
    default:
      cinfo_.out_color_space = JCS_RGB;
      break;
  }
}

int JpegRows::Start() {
  if (setjmp(errors_.jump)) return Failed();
  jpeg_start_decompress(&cinfo_);
  picture_.width = static_cast<int>(cinfo_.output_width);
  picture_.height = static_cast<int>(cinfo_.output_height);
  picture_.layout = cinfo_.output_components == 1 ? Layout::kGrey : Layout::kRGB;
  return RIDARIV_OK;
}

int JpegRows::ReadStrip(int, int count, Strip* strip) {
  if (failed_ != RIDARIV_OK) return failed_;
  const std::size_t width = cinfo_.output_width;
  const std::size_t stride = width * cinfo_.output_components;
  const std::size_t out_stride = width * BytesPerPixel(picture_.layout);
  std::uint8_t* out = strip->Pixels(out_stride * count);
  std::uint8_t* decoded = cmyk_ ? strip->Raw(stride * count) : out;
  if (!out || !decoded) return RIDARIV_E_NO_MEMORY;
  for (int i = 0; i < count; ++i) rows_[i] = decoded + stride * i;
  if (setjmp(errors_.jump)) return Failed();
  JDIMENSION done = 0;
  while (done < JDIMENSION(count)) done += jpeg_read_scanlines(&cinfo_, rows_ + done, count - done);
  if (cmyk_) cmyk_->Convert(decoded, out, width * count);
  strip->Point(out, static_cast<std::ptrdiff_t>(out_stride));
  return RIDARIV_OK;
}

int JpegRows::Finish() {
  if (failed_ != RIDARIV_OK) return failed_;
  if (setjmp(errors_.jump)) return Failed();
  jpeg_finish_decompress(&cinfo_);
  return RIDARIV_OK;
}

}  // namespace

bool LooksLikeJPEG(const std::uint8_t* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

int OpenJPEG(const SourceFile& file, std::unique_ptr<RowSource>* source) {
  auto rows = std::make_unique<JpegRows>(file);
  if (int rc = rows->Open(); rc != RIDARIV_OK) return rc;
  *source = std::move(rows);
  return RIDARIV_OK;
}

}  // namespace ridariv
