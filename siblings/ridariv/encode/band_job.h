// The strips of one conversion shared out among threads: each thread takes
// the next strip, and the strips are written to the file in order as they
// are done, by whichever thread finishes the one next due.
//
// At most `window` strips are in hand (taken but not yet written), so the
// memory stays bounded however far one slow strip holds up the rest. A
// source that must be read in order is read under one lock, taken before a
// strip is and held until its rows are read, so that strips are taken and
// read in the same order. The first error stops the taking of strips; the
// threads finish the one in hand, and that error is the result.
#ifndef RIDARIV_BAND_JOB_H
#define RIDARIV_BAND_JOB_H

#include <condition_variable>
#include <memory>
#include <mutex>

#include "ridariv/encode/band_encoder.h"
#include "ridariv/encode/joined_file.h"

namespace ridariv {

class BandJob {
 public:
  // `file` null: the strips are kept, none is written (window is then the
  // number of strips).
  BandJob(int bands, int window, JoinedFile* file, bool read_in_order);

  // Memory for the strips in hand; false when it ran out.
  bool Allocate();

  int bands() const { return bands_; }

  // Takes the next strip into *band; false when none is left or an error
  // stopped the work. For a source read in order, *read_turn then holds the
  // reading lock, to be released once the strip's rows are read.
  bool Take(int* band, std::unique_lock<std::mutex>* read_turn);

  // Where strip `band` is encoded, while it is in hand.
  EncodedBand* Slot(int band) { return &slots_[band % window_]; }

  // Strip `band` is encoded: it is written, with any after it that are
  // done, unless another thread is writing already (which then writes it).
  void Done(int band);

  // Stops the work with `rc`, unless an earlier error did.
  void Fail(int rc);

  // After the work: RIDARIV_OK or the first error.
  int result();

 private:
  void FailLocked(int rc);

  const int bands_;
  const int window_;
  JoinedFile* const file_;
  const bool read_in_order_;
  std::unique_ptr<EncodedBand[]> slots_;
  std::unique_ptr<bool[]> done_;

  std::mutex read_mutex_;
  std::mutex mutex_;
  std::condition_variable written_;  // next_write_ moved, or an error
  int next_take_ = 0;
  int next_write_ = 0;
  bool writing_ = false;
  int error_ = 0;  // RIDARIV_OK
};

}  // namespace ridariv

#endif  // RIDARIV_BAND_JOB_H
