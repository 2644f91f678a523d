/*
 * Hands out strip numbers and writes finished strips in order, with `mutex_` guarding the counters
 * and flags. A thread calls Take, encodes into Slot, then calls Done; a slot is reused once its
 * strip is written.
 */
#include "ridariv/encode/band_job.h"

#include <new>

#include "ridariv/ridariv.h"

namespace ridariv {

BandJob::BandJob(int bands, int window, JoinedFile* file, bool read_in_order)
    : bands_(bands), window_(file ? window : bands), file_(file), read_in_order_(read_in_order) {}

bool BandJob::Allocate() {
  slots_.reset(new (std::nothrow) EncodedBand[window_]);
  done_.reset(new (std::nothrow) bool[window_]());
  return slots_ && done_;
}

bool BandJob::Take(int* band, std::unique_lock<std::mutex>* read_turn) {
  // Locked before mutex_ and kept during the wait below; Done can still move next_write_ on, as it
  // needs only mutex_.
  if (read_in_order_) *read_turn = std::unique_lock<std::mutex>(read_mutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  written_.wait(lock, [&] {
    // With a window of 4 and next_write_ at 3, strips up to 6 may be taken; strip 7 would share
    // slot 3 with strip 3.
    return error_ != RIDARIV_OK || next_take_ >= bands_ || next_take_ < next_write_ + window_;
  });
  if (error_ != RIDARIV_OK || next_take_ >= bands_) {
    if (read_turn->owns_lock()) read_turn->unlock();
    return false;
  }
  *band = next_take_++;
  return true;
}

void BandJob::Done(int band) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_[band % window_] = true;
  // The writing thread tests done_ again under the lock after each append, so it picks up a strip
  // finished meanwhile.
  if (!file_ || writing_) return;
  writing_ = true;
  while (error_ == RIDARIV_OK && next_write_ < bands_ && done_[next_write_ % window_]) {
    const int index = next_write_;
    EncodedBand* slot = Slot(index);
    lock.unlock();
    const int rc = file_->Append(slot->bytes.data() + slot->begin, slot->end - slot->begin);
    lock.lock();
    done_[index % window_] = false;
    if (rc != RIDARIV_OK) {
      FailLocked(rc);
      break;
    }
    ++next_write_;
    written_.notify_all();
  }
  writing_ = false;
}

void BandJob::FailLocked(int rc) {
  if (error_ == RIDARIV_OK) error_ = rc;
  written_.notify_all();
}

void BandJob::Fail(int rc) {
  std::lock_guard<std::mutex> lock(mutex_);
  FailLocked(rc);
}

int BandJob::result() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace ridariv
