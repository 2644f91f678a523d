// A file that qpdf reads through, with positions kept in memory and reads
// served by pread from two blocks. qpdf asks for the position before almost
// every token; stdio answers each such question, and each seek, with a
// system call. Two blocks, because qpdf reads ahead and steps back: reading
// a cross-reference table it reads 4 KiB past each entry, and one block
// would be read again for every entry near its end. A file of a few
// megabytes is read whole at the first read instead: qpdf and DOSU's raw
// reader, which share the input, read its objects in every order, and two
// blocks would be read again and again.
#ifndef DOSU_FILE_INPUT_H
#define DOSU_FILE_INPUT_H

#include <memory>
#include <string>
#include <string_view>

#include <qpdf/InputSource.hh>

namespace dosu {

class FileInput final : public InputSource {
 public:
  // Opens path for reading, holding it against moves and deletes until the
  // input is gone; null if it cannot be opened (errno says why).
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

  // The file's bytes from `at`, at most `length` of them (fewer at its end),
  // without moving the position: a view into a block where they lie in one,
  // else read into `scratch`. Valid until the next read of this input.
  std::string_view Bytes(qpdf_offset_t at, size_t length, std::string& scratch);
  // The file's size, or where SetEnd put its end.
  qpdf_offset_t Size();
  // Ends the file for its readers at `end`, before padding a reader would
  // not look past (a signed file's reserved space after its last %%EOF).
  void SetEnd(qpdf_offset_t end) { end_ = end; }

 private:
  FileInput(std::string name, int fd);
  // Reads at offset into buffer; 0 at the end of the file.
  size_t ReadAt(qpdf_offset_t offset, char* buffer, size_t length);

  static constexpr size_t kBlock = size_t{64} * 1024;
  static constexpr qpdf_offset_t kWholeFile = 8 << 20;
  // kBlock bytes of the file from start, a multiple of kBlock; fewer at its
  // end.
  struct Block {
    std::unique_ptr<char[]> data;
    qpdf_offset_t start = 0;
    size_t length = 0;
    bool valid = false;  // false until a read has filled it
    unsigned long used = 0;
  };
  // The block holding the byte at `at`, read if need be; null at or past
  // the end of the file.
  const Block* BlockAt(qpdf_offset_t at);
  // Reads a file no larger than kWholeFile into whole_, once.
  void ReadWhole();

  std::string name_;
  int fd_;
  qpdf_offset_t position_ = 0;
  qpdf_offset_t end_ = -1;  // none set
  Block blocks_[2];
  unsigned long uses_ = 0;
  bool whole_tried_ = false;
  Block whole_;  // valid where the file was read whole
};

// Where the file's header starts, in its first kilobyte: qpdf counts the
// file's offsets from there. 0 where there is none.
qpdf_offset_t HeaderOffset(InputSource& input);

}  // namespace dosu

#endif  // DOSU_FILE_INPUT_H
