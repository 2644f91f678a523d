/*
 * Encodes strips again with Huffman tables fitted to the whole image, working on coefficients and
 * never going back to pixels. Count has to see the strips first; MakeTables turns the summed
 * counts into tables, and Transcode then writes each strip with them and marks it for joining.
 * Both passes read a strip through the same decoder, and an error in either aborts the strip but
 * keeps the libjpeg objects.
 */
#include "ridariv/encode/band_transcoder.h"

#include <new>

#include "ridariv/encode/memory_destination.h"
#include "ridariv/jpeg_errors.h"

namespace ridariv {

struct BandTranscoder::State {
  jpeg_decompress_struct decoder;
  jpeg_compress_struct encoder;
  JpegErrorManager errors;  // both report here
  MemoryDestination dest;
  bool decoder_created;
  bool encoder_created;
};

namespace {

using State = BandTranscoder::State;

// Returns the objects to their idle state without destroying them, so the next strip can use them.
void Abort(State* s) {
  if (s->decoder_created) jpeg_abort_decompress(&s->decoder);
  if (s->encoder_created) jpeg_abort_compress(&s->encoder);
}

// Plain C style, as in jpeg_errors.h: the strip's coefficients, read.
jvirt_barray_ptr* ReadCoefficients(State* s, const ByteBuffer* jpeg) {
  if (!s->decoder_created) {
    jpeg_create_decompress(&s->decoder);
    s->decoder_created = true;
  }
  jpeg_mem_src(&s->decoder, jpeg->data(), static_cast<unsigned long>(jpeg->size()));
  jpeg_read_header(&s->decoder, TRUE);
  // The arrays belong to the decoder and last until it is finished or aborted. Errors jump to the
  // caller's setjmp, which has to be set before the call.
  return jpeg_read_coefficients(&s->decoder);
}

int CountBand(State* s, const ByteBuffer* jpeg, SymbolCounts* counts) {
  if (setjmp(s->errors.jump)) {
    Abort(s);
    return ResultForJpegError(s->errors.pub, RIDARIV_E_WRITE_DEST);
  }
  jvirt_barray_ptr* coefficients = ReadCoefficients(s, jpeg);
  // CountSymbols starts each call with DC predictions of zero, just as each strip's data does.
  CountSymbols(&s->decoder, coefficients, counts);
  jpeg_finish_decompress(&s->decoder);
  return RIDARIV_OK;
}

// Overwrites the table in place, so `into` has to exist already: ConfigureCompressor must have run
// on the encoder.
void UseTable(const JHUFF_TBL& table, bool used, JHUFF_TBL* into) {
  if (!used) return;
  *into = table;
  into->sent_table = FALSE;
}

int TranscodeBand(State* s, const Picture* picture, const EncodeSettings* settings,
                  const HuffmanTables* tables, int first, int count, const ByteBuffer* jpeg,
                  ByteBuffer* out) {
  if (setjmp(s->errors.jump)) {
    Abort(s);
    return ResultForJpegError(s->errors.pub, RIDARIV_E_WRITE_DEST);
  }
  jvirt_barray_ptr* coefficients = ReadCoefficients(s, jpeg);
  if (!s->encoder_created) {
    jpeg_create_compress(&s->encoder);
    s->encoder_created = true;
  }
  UseMemoryDestination(&s->encoder, &s->dest, out);
  ConfigureCompressor(&s->encoder, *picture, *settings, static_cast<JDIMENSION>(count));
  // Otherwise libjpeg would make tables from this strip alone, and the strips would not share one
  // set.
  s->encoder.optimize_coding = FALSE;
  for (int t = 0; t < 2; ++t) {
    UseTable(tables->dc[t], tables->dc_used[t], s->encoder.dc_huff_tbl_ptrs[t]);
    UseTable(tables->ac[t], tables->ac_used[t], s->encoder.ac_huff_tbl_ptrs[t]);
  }
  if (first != 0) {
    s->encoder.write_JFIF_header = FALSE;
    jpeg_suppress_tables(&s->encoder, TRUE);
  }
  jpeg_write_coefficients(&s->encoder, coefficients);
  // The SOI is out by now, and the frame and scan headers follow only in jpeg_finish_compress, so
  // the markers land between them.
  if (first == 0) WriteMarkers(&s->encoder, *settings);
  jpeg_finish_compress(&s->encoder);
  // This has to come last: jpeg_finish_compress still reads the coefficients from the decoder's
  // arrays, which this call frees.
  jpeg_finish_decompress(&s->decoder);
  return RIDARIV_OK;
}

bool Used(const std::int64_t counts[256]) {
  for (int i = 0; i < 256; ++i)
    if (counts[i]) return true;
  return false;
}

}  // namespace

bool MakeTables(const SymbolCounts& counts, HuffmanTables* tables) {
  for (int t = 0; t < 2; ++t) {
    tables->dc_used[t] = Used(counts.dc[t]);
    tables->ac_used[t] = Used(counts.ac[t]);
    // MakeOptimalTable needs at least one counted symbol: with none, no code length is ever set
    // and its search for the longest one has nothing to stop at.
    if (tables->dc_used[t] && !MakeOptimalTable(counts.dc[t], &tables->dc[t])) return false;
    if (tables->ac_used[t] && !MakeOptimalTable(counts.ac[t], &tables->ac[t])) return false;
  }
  return true;
}

BandTranscoder::BandTranscoder(const Picture& picture, const EncodeSettings& settings)
    : picture_(picture), settings_(settings), state_(new (std::nothrow) State{}) {
  if (!state_) return;
  jpeg_error_mgr* errors = InstallErrorManager(&state_->errors, Damage::kFatal);
  state_->decoder.err = errors;
  state_->encoder.err = errors;
}

BandTranscoder::~BandTranscoder() {
  if (!state_) return;
  if (state_->decoder_created) jpeg_destroy_decompress(&state_->decoder);
  if (state_->encoder_created) jpeg_destroy_compress(&state_->encoder);
  delete state_;
}

int BandTranscoder::Count(const ByteBuffer& jpeg, SymbolCounts* counts) {
  if (!state_) return RIDARIV_E_NO_MEMORY;
  return CountBand(state_, &jpeg, counts);
}

int BandTranscoder::Transcode(int first, int count, const ByteBuffer& jpeg,
                              const HuffmanTables& tables, EncodedBand* out) {
  if (!state_) return RIDARIV_E_NO_MEMORY;
  int rc = TranscodeBand(state_, &picture_, &settings_, &tables, first, count, &jpeg, &out->bytes);
  if (rc != RIDARIV_OK) return rc;
  return MarkBand(first, picture_.height, out);
}

}  // namespace ridariv
