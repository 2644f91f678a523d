// The pipeline qpdf writes a document into: large buffered writes to a file
// descriptor, so that the many small pieces qpdf writes cost few system
// calls.
#ifndef DOSU_FILE_OUTPUT_H
#define DOSU_FILE_OUTPUT_H

#include <cstddef>
#include <memory>

#include <qpdf/Pipeline.hh>

namespace dosu {

class FileOutput final : public Pipeline {
 public:
  // Writes to fd, which stays the caller's to close.
  explicit FileOutput(int fd);

  void write(unsigned char const* data, size_t length) override;
  // Does nothing: qpdf finishes the pipeline after every stream it writes,
  // and a flush there would cost a system call per stream.
  void finish() override {}
  // Writes what is buffered. Throws on a failed write, as write() does.
  void Flush();

 private:
  // Makes the buffer hold `needed` bytes where it can.
  void Grow(size_t needed);

  int fd_;
  // Left uninitialised: only what write() has filled is ever read.
  std::unique_ptr<unsigned char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
};

}  // namespace dosu

#endif  // DOSU_FILE_OUTPUT_H
