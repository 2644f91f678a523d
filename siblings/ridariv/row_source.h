// The rows of a source image, decoded a strip at a time, as the JPEG writer
// takes them in.
#ifndef RIDARIV_ROW_SOURCE_H
#define RIDARIV_ROW_SOURCE_H

#include <cstddef>
#include <cstdint>

#include "ridariv/io/buffer.h"
#include "ridariv/picture.h"

namespace ridariv {

// Rows per strip: four of the tallest JPEG MCU (16 rows at 4:2:0), so that
// a strip boundary is an MCU boundary whatever the subsampling.
constexpr int kStripRows = 64;

// One strip of decoded rows, top first, and the memory behind them, which
// is kept from one strip to the next. A thread that reads strips has its
// own.
class Strip {
 public:
  const std::uint8_t* Row(int i) const { return top_ + step_ * i; }

  // The rows lie at `top`, `step` bytes apart (negative for rows stored
  // bottom-up).
  void Point(const std::uint8_t* top, std::ptrdiff_t step) {
    top_ = top;
    step_ = step;
  }

  // Memory for what the file holds and for the decoded rows: at least
  // `bytes`, or null when there is none to be had.
  std::uint8_t* Raw(std::size_t bytes) { return Reserve(&raw_, &raw_size_, bytes); }
  std::uint8_t* Pixels(std::size_t bytes) { return Reserve(&pixels_, &pixels_size_, bytes); }

 private:
  static std::uint8_t* Reserve(Buffer* buffer, std::size_t* size, std::size_t bytes);

  const std::uint8_t* top_ = nullptr;
  std::ptrdiff_t step_ = 0;
  Buffer raw_;
  std::size_t raw_size_ = 0;
  Buffer pixels_;
  std::size_t pixels_size_ = 0;
};

class RowSource {
 public:
  virtual ~RowSource() = default;

  const Picture& picture() const { return picture_; }

  // Decodes the rows [first, first + count) into *strip, in
  // picture().layout; count is at most kStripRows. A source that is not
  // random_access() takes the strips in order, each starting where the last
  // ended. Returns RIDARIV_OK, RIDARIV_E_FORMAT (damaged data),
  // RIDARIV_E_OPEN_SOURCE (the file cannot be read, or changed),
  // RIDARIV_E_TOO_LARGE or RIDARIV_E_NO_MEMORY. Never throws.
  virtual int ReadStrip(int first, int count, Strip* strip) = 0;

  // Whether strips may be read in any order, and from several threads at
  // once, each with its own Strip.
  virtual bool random_access() const { return false; }

  // After the last strip: checks what follows the rows, where the format
  // has something there to check. Same results as ReadStrip.
  virtual int Finish() { return RIDARIV_OK; }

 protected:
  Picture picture_;
};

}  // namespace ridariv

#endif  // RIDARIV_ROW_SOURCE_H
