/*
 * Serves qpdf's reads from memory. A file of at most 8 MiB is loaded whole by the first read or
 * Bytes call; a larger one goes through two cached 64 KiB blocks. Bytes come in by pread, which
 * leaves the descriptor's own offset alone, so the reading position is just position_ and a seek
 * costs no I/O. An end set by SetEnd is applied in read, Bytes and Size, while BlockAt and ReadAt
 * know nothing of it.
 */
#include "dosu/io/file_input.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <qpdf/QPDFExc.hh>

#include "dosu/io/posix_calls.h"

namespace dosu {

std::shared_ptr<FileInput> FileInput::Open(const std::string& path) {
  int fd = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Held as a Windows process holds a file it reads, in the Win32 layer's
  // share-mode scheme: a shared flock, which keeps the layer's MoveFileA
  // and DeleteFileA, in any process, from taking the file away while it is
  // read, and which a file held without sharing refuses.
  int locked;
  do {
    locked = posix::flock(fd, LOCK_SH | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // close may overwrite errno, which the caller reads to learn why the open failed.
    const int err = errno;
    posix::close(fd);
    errno = err;
    return nullptr;
  }
  try {
    return std::shared_ptr<FileInput>(new FileInput(path, fd));
  } catch (...) {
    posix::close(fd);
    throw;
  }
}

// Moves the input's position, so a caller must seek before reading on. With three stray bytes
// before "%PDF-" the result is 3; a result of 0 means either a header at the very start or none
// found.
qpdf_offset_t HeaderOffset(InputSource& input) {
  char head[1024];
  input.seek(0, SEEK_SET);
  const std::size_t n = input.read(head, sizeof head);
  const std::string_view text(head, n);
  const std::size_t at = text.find("%PDF-");
  return at == std::string_view::npos ? 0 : static_cast<qpdf_offset_t>(at);
}

FileInput::FileInput(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}

// The shared lock taken in Open ends with the descriptor.
FileInput::~FileInput() { posix::close(fd_); }

// May return fewer bytes than asked for, so callers loop or check the count. An interrupted call
// is retried; other errors throw.
size_t FileInput::ReadAt(qpdf_offset_t offset, char* buffer, size_t length) {
  for (;;) {
    ssize_t n = posix::pread(fd_, buffer, length, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) {
      throw QPDFExc(qpdf_e_system, name_, "", offset, std::string("read: ") + std::strerror(errno));
    }
  }
}

void FileInput::ReadWhole() {
  // Set before anything can fail or return, so that a file too large is not measured again at each
  // read.
  whole_tried_ = true;
  struct stat info;
  if (posix::fstat(fd_, &info) != 0) {
    throw QPDFExc(qpdf_e_system, name_, "", 0, std::string("stat: ") + std::strerror(errno));
  }
  if (info.st_size > kWholeFile) return;
  const size_t size = static_cast<size_t>(info.st_size);
  whole_.data.reset(new char[size + 1]);
  size_t done = 0;
  while (done < size) {
    const size_t n =
        ReadAt(static_cast<qpdf_offset_t>(done), whole_.data.get() + done, size - done);
    // The file shrank after fstat: what was read counts as the whole.
    if (n == 0) break;
    done += n;
  }
  whole_.length = done;
  // Set last: if a read above throws, later reads go through the two blocks.
  whole_.valid = true;
}

const FileInput::Block* FileInput::BlockAt(qpdf_offset_t at) {
  if (whole_.valid)
    return at >= 0 && at < static_cast<qpdf_offset_t>(whole_.length) ? &whole_ : nullptr;
  for (Block& block : blocks_) {
    if (at >= block.start && at < block.start + static_cast<qpdf_offset_t>(block.length)) {
      block.used = ++uses_;
      return &block;
    }
  }
  // A block shorter than its size ends at the end of the file.
  for (Block& block : blocks_) {
    if (block.valid && block.length < kBlock && at >= block.start &&
        at - block.start < static_cast<qpdf_offset_t>(kBlock))
      return nullptr;
  }
  // The block used longer ago gives way, so the one just read from survives a step to its
  // neighbour and back.
  Block& oldest = blocks_[0].used <= blocks_[1].used ? blocks_[0] : blocks_[1];
  if (!oldest.data) oldest.data.reset(new char[kBlock]);
  // Emptied before the read, which may throw after overwriting the data: with length 0 the block
  // matches no offset.
  oldest.valid = false;
  oldest.length = 0;
  // Rounded down to a block boundary: offset 70000 gives start 65536, and the byte wanted lies
  // 4464 into the block.
  oldest.start = at - at % static_cast<qpdf_offset_t>(kBlock);
  oldest.length = ReadAt(oldest.start, oldest.data.get(), kBlock);
  oldest.valid = true;
  oldest.used = ++uses_;
  if (at >= oldest.start + static_cast<qpdf_offset_t>(oldest.length)) return nullptr;
  return &oldest;
}

size_t FileInput::read(char* buffer, size_t length) {
  if (!whole_tried_) ReadWhole();
  last_offset = position_;
  if (end_ >= 0)
    length = position_ >= end_ ? 0 : std::min(length, static_cast<size_t>(end_ - position_));
  size_t done = 0;
  while (done < length) {
    qpdf_offset_t at = position_ + static_cast<qpdf_offset_t>(done);
    // A remainder of a block or more goes straight into the caller's buffer, sparing a copy and
    // leaving both blocks as they are.
    if (length - done >= kBlock && !whole_.valid) {
      size_t n = ReadAt(at, buffer + done, length - done);
      if (n == 0) break;
      done += n;
      continue;
    }
    const Block* block = BlockAt(at);
    if (!block) break;
    size_t from = static_cast<size_t>(at - block->start);
    // A read across a boundary takes several turns: 10 bytes at 65530 are 6 from the first block,
    // then 4 from the next.
    size_t n = std::min(length - done, block->length - from);
    std::memcpy(buffer + done, block->data.get() + from, n);
    done += n;
  }
  position_ += static_cast<qpdf_offset_t>(done);
  return done;
}

void FileInput::seek(qpdf_offset_t offset, int whence) {
  qpdf_offset_t base = 0;
  if (whence == SEEK_CUR) {
    base = position_;
  } else if (whence == SEEK_END) {
    base = Size();
  }
  // Checked before position_ changes, so a refused seek leaves it where it was. A position past
  // the end is accepted; reads there return 0.
  if (base + offset < 0)
    throw std::runtime_error(name_ + ": seek before the beginning of the file");
  position_ = base + offset;
}

std::string_view FileInput::Bytes(qpdf_offset_t at, size_t length, std::string& scratch) {
  if (!whole_tried_) ReadWhole();
  if (at < 0) return {};
  if (end_ >= 0) length = at >= end_ ? 0 : std::min(length, static_cast<size_t>(end_ - at));
  if (length == 0) return {};
  if (length <= kBlock || whole_.valid) {
    const Block* block = BlockAt(at);
    if (!block) return {};
    const size_t from = static_cast<size_t>(at - block->start);
    // A view will do if the block holds the full length, or if no bytes follow the block, where
    // the view is cut short. Otherwise the range runs into the next block and is joined in
    // scratch.
    if (block->length - from >= length || block->length < kBlock || block == &whole_)
      return std::string_view(block->data.get() + from, std::min(length, block->length - from));
  }
  scratch.resize(length);
  const qpdf_offset_t kept = position_, kept_last = last_offset;
  position_ = at;
  const size_t n = read(&scratch[0], length);
  position_ = kept;
  last_offset = kept_last;
  scratch.resize(n);
  return scratch;
}

qpdf_offset_t FileInput::Size() {
  if (end_ >= 0) return end_;
  // What was read whole is the file for its readers.
  if (whole_.valid) return static_cast<qpdf_offset_t>(whole_.length);
  struct stat info;
  if (posix::fstat(fd_, &info) != 0) {
    throw QPDFExc(qpdf_e_system, name_, "", position_,
                  std::string("stat: ") + std::strerror(errno));
  }
  return static_cast<qpdf_offset_t>(info.st_size);
}

void FileInput::unreadCh(char) {
  if (position_ > 0) --position_;
}

// Returns the offset of the first line-end byte and leaves the position after the whole run: from
// 0 in "ab\r\n\ncd" it returns 2 and stops at 5. With no line end left, both are the end of the
// file.
qpdf_offset_t FileInput::findAndSkipNextEOL() {
  char buffer[4096];
  for (;;) {
    qpdf_offset_t start = position_;
    size_t n = read(buffer, sizeof buffer);
    if (n == 0) return position_;
    for (size_t i = 0; i < n; ++i) {
      if (buffer[i] != '\r' && buffer[i] != '\n') continue;
      qpdf_offset_t eol = start + static_cast<qpdf_offset_t>(i);
      size_t j = i;
      while (j < n && (buffer[j] == '\r' || buffer[j] == '\n')) ++j;
      // The read went past the run, so the position is set back to its end; the loop below reads
      // on from there.
      position_ = start + static_cast<qpdf_offset_t>(j);
      if (j == n) {
        // The run of line ends may go on past this buffer.
        char ch;
        while (read(&ch, 1) == 1) {
          if (ch != '\r' && ch != '\n') {
            unreadCh(ch);
            break;
          }
        }
      }
      return eol;
    }
  }
}

}  // namespace dosu
