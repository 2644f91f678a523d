/*
 * Chooses how an image is encoded: on the calling thread, in baseline strips on the pool, or in
 * strips with optimised tables. For baseline strips, a BandJob hands out strip numbers and slots,
 * and every thread runs the same loop of taking, encoding and reporting a strip. Errors gather in
 * the job and are looked at once the pool's threads have left the work.
 */
#include "ridariv/encode/jpeg_encoder.h"

#include <algorithm>
#include <atomic>

#include "ridariv/encode/band_job.h"
#include "ridariv/encode/jpeg_writer.h"
#include "ridariv/encode/optimised_strips.h"
#include "ridariv/encode/worker_pool.h"

namespace ridariv {
namespace {

std::atomic<std::uint64_t> g_parallel_minimum{kParallelMinimumPixels};

// Each thread reads and encodes strips on its own: rows, compressor and
// output are the thread's until the strip is written.
class BaselineWork final : public SharedWork {
 public:
  BaselineWork(RowSource* source, const EncodeSettings& settings, BandJob* job)
      : source_(source), settings_(settings), job_(job) {}

  void Work() override {
    const Picture& picture = source_->picture();
    BandEncoder encoder(picture, settings_);
    Strip strip;
    int band = 0;
    std::unique_lock<std::mutex> read_turn;
    while (job_->Take(&band, &read_turn)) {
      const int first = band * kStripRows;
      const int count = std::min(kStripRows, picture.height - first);
      const int rc = ReadAndEncode(source_, &encoder, &strip, first, count, false, job_->Slot(band),
                                   &read_turn);
      if (rc != RIDARIV_OK) {
        // The thread stops here without calling Done for this strip; the code reaches the caller
        // through job.result().
        job_->Fail(rc);
        return;
      }
      job_->Done(band);
    }
  }

 private:
  RowSource* const source_;
  const EncodeSettings& settings_;
  BandJob* const job_;
};

int EncodeBaselineInStrips(RowSource* source, const EncodeSettings& settings, int fd, int bands,
                           int helpers) {
  JoinedFile file(fd);
  if (!file.Allocate()) return RIDARIV_E_NO_MEMORY;
  // Twice the threads: a strip that takes long holds up no one for a while.
  BandJob job(bands, 2 * (helpers + 1), &file, !source->random_access());
  if (!job.Allocate()) return RIDARIV_E_NO_MEMORY;
  BaselineWork work(source, settings, &job);
  RunOnPool(&work, helpers);
  // The end marker is written only when every strip and the source's own Finish have succeeded.
  if (int rc = job.result(); rc != RIDARIV_OK) return rc;
  if (int rc = source->Finish(); rc != RIDARIV_OK) return rc;
  return file.Finish();
}

}  // namespace

int EncodeJPEG(RowSource* source, const EncodeSettings& settings, int fd) {
  const Picture& picture = source->picture();
  // Rounded up, so a single row past a full strip makes a second, short one.
  const int bands = (picture.height + kStripRows - 1) / kStripRows;
  // Widened before multiplying: 50,000 x 50,000 is 2.5 billion, more than a 32-bit int holds.
  const std::uint64_t pixels = std::uint64_t(picture.width) * std::uint64_t(picture.height);
  if (settings.progressive || bands < 2 ||
      pixels < g_parallel_minimum.load(std::memory_order_relaxed))
    return EncodeOnOneThread(source, settings, fd);
  // The caller encodes too, so 3 strips can use at most 2 helpers.
  const int helpers = std::min(AvailableHelpers(), bands - 1);
  if (settings.optimize) {
    if (helpers < kOptimisedMinimumHelpers) return EncodeOnOneThread(source, settings, fd);
    return EncodeOptimisedInStrips(source, settings, fd, bands, helpers);
  }
  if (helpers == 0) return EncodeOnOneThread(source, settings, fd);
  return EncodeBaselineInStrips(source, settings, fd, bands, helpers);
}

void SetParallelMinimum(std::uint64_t pixels) {
  // Relaxed order is enough, as the number guards no other data. An encode that has already
  // compared its size is not affected.
  g_parallel_minimum.store(pixels, std::memory_order_relaxed);
}

}  // namespace ridariv
