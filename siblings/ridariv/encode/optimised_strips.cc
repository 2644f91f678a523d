/*
 * Makes an optimised JPEG in two runs over the same strips. CountingWork encodes each strip into
 * its slot of `kept` and sums its symbols; the tables are made from the total, and TranscodingWork
 * turns each kept strip into its final form through `written`, which feeds the file. The second
 * run must not start before the first has wholly ended, as it needs all the counts and every kept
 * strip.
 */
#include "ridariv/encode/optimised_strips.h"

#include <algorithm>
#include <mutex>

#include "ridariv/encode/band_job.h"
#include "ridariv/encode/band_transcoder.h"
#include "ridariv/encode/worker_pool.h"

namespace ridariv {
namespace {

// The first pass: each strip read, encoded as a JPEG of its own and kept,
// its symbols counted.
class CountingWork final : public SharedWork {
 public:
  CountingWork(RowSource* source, const EncodeSettings& settings, BandJob* kept)
      : source_(source), settings_(settings), kept_(kept) {}

  void Work() override {
    const Picture& picture = source_->picture();
    BandEncoder encoder(picture, settings_);
    BandTranscoder transcoder(picture, settings_);
    Strip strip;
    // Each thread counts into its own copy, so the lock is taken once per thread and not once per
    // strip.
    SymbolCounts counts{};
    int band = 0;
    std::unique_lock<std::mutex> read_turn;
    while (kept_->Take(&band, &read_turn)) {
      const int first = band * kStripRows;
      const int count = std::min(kStripRows, picture.height - first);
      EncodedBand* jpeg = kept_->Slot(band);
      int rc = ReadAndEncode(source_, &encoder, &strip, first, count, true, jpeg, &read_turn);
      if (rc == RIDARIV_OK) rc = transcoder.Count(jpeg->bytes, &counts);
      if (rc != RIDARIV_OK) {
        kept_->Fail(rc);
        // This thread's counts are dropped, which does no harm: after a failure the caller returns
        // before it reads the total.
        return;
      }
      kept_->Done(band);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    total_.Add(counts);
  }

  // Read without the lock, so call it only after RunOnPool has returned and no thread can still be
  // adding.
  const SymbolCounts& total() const { return total_; }

 private:
  RowSource* const source_;
  const EncodeSettings& settings_;
  BandJob* const kept_;
  std::mutex mutex_;
  SymbolCounts total_{};
};

// The second pass: each kept strip encoded anew with the tables, written
// in order, and let go.
class TranscodingWork final : public SharedWork {
 public:
  TranscodingWork(const Picture& picture, const EncodeSettings& settings,
                  const HuffmanTables& tables, BandJob* kept, BandJob* written)
      : picture_(picture), settings_(settings), tables_(tables), kept_(kept), written_(written) {}

  void Work() override {
    BandTranscoder transcoder(picture_, settings_);
    int band = 0;
    // The second pass reads nothing from the source, so there is no reading turn to hold.
    std::unique_lock<std::mutex> no_turn;
    while (written_->Take(&band, &no_turn)) {
      const int first = band * kStripRows;
      const int count = std::min(kStripRows, picture_.height - first);
      EncodedBand* jpeg = kept_->Slot(band);
      const int rc = transcoder.Transcode(first, count, jpeg->bytes, tables_, written_->Slot(band));
      // Released whether or not the transcoding succeeded, so the memory of the first pass shrinks
      // as the second advances.
      jpeg->bytes.Release();
      if (rc != RIDARIV_OK) {
        written_->Fail(rc);
        return;
      }
      written_->Done(band);
    }
  }

 private:
  const Picture& picture_;
  const EncodeSettings& settings_;
  const HuffmanTables& tables_;
  BandJob* const kept_;
  BandJob* const written_;
};

}  // namespace

int EncodeOptimisedInStrips(RowSource* source, const EncodeSettings& settings, int fd, int bands,
                            int helpers) {
  // One slot for each strip and no file: every first JPEG has to stay in place until the second
  // pass reads it.
  BandJob kept(bands, bands, nullptr, !source->random_access());
  if (!kept.Allocate()) return RIDARIV_E_NO_MEMORY;
  CountingWork counting(source, settings, &kept);
  RunOnPool(&counting, helpers);
  if (int rc = kept.result(); rc != RIDARIV_OK) return rc;
  if (int rc = source->Finish(); rc != RIDARIV_OK) return rc;

  HuffmanTables tables;
  // Up to here nothing has been written to `fd`, so a failure in reading, counting or making the
  // tables leaves it untouched.
  if (!MakeTables(counting.total(), &tables)) return RIDARIV_E_WRITE_DEST;
  JoinedFile file(fd);
  if (!file.Allocate()) return RIDARIV_E_NO_MEMORY;
  // Finished strips need only a window of slots, 8 for 3 helpers, since they go out in order.
  BandJob written(bands, 2 * (helpers + 1), &file, false);
  if (!written.Allocate()) return RIDARIV_E_NO_MEMORY;
  // The work refers to `tables`, `kept` and `written` on this stack; that holds because RunOnPool
  // waits for every helper that joined.
  TranscodingWork transcoding(source->picture(), settings, tables, &kept, &written);
  RunOnPool(&transcoding, helpers);
  if (int rc = written.result(); rc != RIDARIV_OK) return rc;
  return file.Finish();
}

}  // namespace ridariv
