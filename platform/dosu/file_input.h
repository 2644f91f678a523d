// A file that qpdf reads through, with positions kept in memory and reads
// served from a block buffer by pread. qpdf asks for the position before
// almost every token; stdio answers each such question, and each seek, with
// a system call.
#ifndef DOSU_FILE_INPUT_H
#define DOSU_FILE_INPUT_H

#include <memory>
#include <string>
#include <vector>

#include <qpdf/InputSource.hh>

namespace dosu {

class FileInput final : public InputSource {
 public:
  // Opens path for reading; null if it cannot be opened (errno says why).
  static std::shared_ptr<FileInput> Open(const std::string& path);
  ~FileInput() override;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  qpdf_offset_t findAndSkipNextEOL() override;
  std::string const& getName() const override { return name_; }
  qpdf_offset_t tell() override { return position_; }
  void seek(qpdf_offset_t offset, int whence) override;
  void rewind() override { position_ = 0; }
  size_t read(char* buffer, size_t length) override;
  void unreadCh(char) override;

 private:
  FileInput(std::string name, int fd);
  // Reads at offset into buffer; 0 at the end of the file.
  size_t ReadAt(qpdf_offset_t offset, char* buffer, size_t length);

  std::string name_;
  int fd_;
  qpdf_offset_t position_ = 0;
  std::vector<char> block_;
  qpdf_offset_t block_start_ = 0;
  size_t block_length_ = 0;
};

}  // namespace dosu

#endif  // DOSU_FILE_INPUT_H
