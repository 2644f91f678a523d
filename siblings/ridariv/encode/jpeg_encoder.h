// A conversion's JPEG: encoded on the calling thread, or, when the image is
// large enough for threads to pay, in strips on the worker pool as well
// (worker_pool.h). Either way the file is the same, byte for byte.
//
// On several threads: baseline output, and optimised baseline output where
// the pool has enough threads for the two passes to pay (see
// optimised_bands.h). Progressive output, and images below
// kParallelMinimumPixels, stay on the calling thread.
#ifndef RIDARIV_JPEG_ENCODER_H
#define RIDARIV_JPEG_ENCODER_H

#include <cstdint>

#include "ridariv/encode/jpeg_settings.h"
#include "ridariv/row_source.h"

namespace ridariv {

// Below this many pixels (about 316 x 316) the threads save too little, or
// cost more than they save: measured in bench/conv_file_bench
// (BM_ConvFileSmall), 192 x 192 took a fifth longer on 15 threads than on
// one, 256 x 256 about as long, 320 x 320 a sixth less.
constexpr std::uint64_t kParallelMinimumPixels = 100'000;

// Optimised output in strips takes about twice the work of libjpeg's own
// optimisation on one thread (two passes, each strip encoded, decoded and
// encoded again): it needs this many threads besides the caller's to pay.
constexpr int kOptimisedMinimumHelpers = 1;

// Writes the JPEG of `source` at `settings` to the open file descriptor
// `fd`. Results as EncodeOnOneThread's (jpeg_writer.h).
int EncodeJPEG(RowSource* source, const EncodeSettings& settings, int fd);

// For tests and benchmarks: the smallest image, in pixels, encoded on
// several threads (kParallelMinimumPixels unless set).
RIDARIV_EXPORT void SetParallelMinimum(std::uint64_t pixels);

}  // namespace ridariv

#endif  // RIDARIV_JPEG_ENCODER_H
