/*
 * Plain functions with the signatures of system calls work on one shared, mutex-guarded state, and
 * the constructor stores their addresses in DOSU's call table. A path maps to a shared file object
 * and a descriptor maps to a share of that object plus a position, so a file lives on while either
 * still refers to it. The call functions that touch the state take the lock themselves, while the
 * helpers Find and Put rely on their caller holding it. Tests place and inspect files through the
 * class's own methods, which use the same state. The destructor restores the table before it
 * empties the state.
 */
#include "memory_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "dosu/io/posix_calls.h"

namespace dosutest {
namespace {

struct File {
  testutil::Bytes data;
  mode_t mode = 0644;
  ino_t inode = 0;  // told apart by their identity, as DOSU's new files are
};

// One descriptor's view of a file. The share keeps the bytes alive after the path is unlinked,
// renamed over or cleared, and two opens of one path have separate positions over the same bytes.
struct Open {
  std::shared_ptr<File> file;
  std::size_t position = 0;
};

// The one set of files: the table's entries are plain functions. Guarded by
// a mutex, since DOSU reads on threads of its own.
struct State {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<File>> files;
  std::map<int, Open> open;
  int next_fd = 1 << 20;  // far above the process's own descriptors
  ino_t next_inode = 1;
  unsigned long next_name = 0;
  bool active = false;
};

State& Files() {
  // Allocated once and not deleted, so a thread still making calls while the process exits finds
  // the mutex and maps alive.
  static State* state = new State;
  return *state;
}

int Fail(int error) {
  errno = error;
  return -1;
}

// The path is looked up exactly as spelled, so two spellings of one path are two files. With a
// null resolved the result comes from strdup and the caller must free it.
char* Realpath(const char* path, char* resolved) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.files.count(path)) {
    errno = ENOENT;
    return nullptr;
  }
  if (resolved) return std::strcpy(resolved, path);
  return strdup(path);
}

void Describe(const File& file, struct stat* info) {
  // Fields not set below, the times among them, read as zero.
  std::memset(info, 0, sizeof *info);
  info->st_mode = S_IFREG | file.mode;
  info->st_size = static_cast<off_t>(file.data.size());
  info->st_uid = getuid();
  info->st_gid = getgid();
  info->st_nlink = 1;
  // The device is the same for every file, so the inode alone tells two files apart.
  info->st_dev = 1;
  info->st_ino = file.inode;
}

int Stat(const char* path, struct stat* info) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto found = s.files.find(path);
  if (found == s.files.end()) return Fail(ENOENT);
  Describe(*found->second, info);
  return 0;
}

// Of the flags only O_CREAT is looked at: a file already there keeps its bytes, mode and inode,
// and mode counts only for a new one, with no umask applied.
int OpenFile(const char* path, int flags, mode_t mode) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto found = s.files.find(path);
  if (found == s.files.end()) {
    if (!(flags & O_CREAT)) return Fail(ENOENT);
    auto file = std::make_shared<File>();
    file->mode = mode & 07777;
    file->inode = s.next_inode++;
    found = s.files.emplace(path, file).first;
  }
  // Numbers are not reused, even by a later MemoryFiles, so a descriptor kept after its close gets
  // EBADF rather than somebody else's file.
  const int fd = s.next_fd++;
  s.open[fd] = {found->second, 0};
  return fd;
}

// The caller must hold the mutex for as long as it uses the result, since a Close on another
// thread erases the entry pointed to.
Open* Find(State& s, int fd) {
  auto found = s.open.find(fd);
  return found == s.open.end() ? nullptr : &found->second;
}

ssize_t Pread(int fd, void* buffer, size_t count, off_t offset) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  Open* open = Find(s, fd);
  if (!open) return Fail(EBADF);
  // Checked before the cast below, which would turn a negative offset into a huge one and report
  // end of file instead of an error.
  if (offset < 0) return Fail(EINVAL);
  const testutil::Bytes& data = open->file->data;
  if (static_cast<std::size_t>(offset) >= data.size()) return 0;
  // Short at the end of the file: with 10 bytes, offset 8 and count 5, n is 2. The descriptor's
  // position is neither used nor moved.
  const std::size_t n = std::min(count, data.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, data.data() + offset, n);
  return static_cast<ssize_t>(n);
}

int Fstat(int fd, struct stat* info) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  Open* open = Find(s, fd);
  if (!open) return Fail(EBADF);
  Describe(*open->file, info);
  return 0;
}

int Flock(int fd, int) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  return Find(s, fd) ? 0 : Fail(EBADF);
}

// Overwrites from the position and grows the file only as needed: at position 10 in a file of 12
// bytes, writing 4 makes it 14 long and leaves the position at 14.
void Put(Open& open, const std::uint8_t* data, std::size_t count) {
  testutil::Bytes& bytes = open.file->data;
  if (bytes.size() < open.position + count) bytes.resize(open.position + count);
  std::copy(data, data + count, bytes.begin() + static_cast<long>(open.position));
  open.position += count;
}

ssize_t WriteFile(int fd, const void* buffer, size_t count) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  Open* open = Find(s, fd);
  if (!open) return Fail(EBADF);
  Put(*open, static_cast<const std::uint8_t*>(buffer), count);
  return static_cast<ssize_t>(count);
}

ssize_t CopyFileRange(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t count,
                      unsigned) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  Open* from = Find(s, in);
  Open* to = Find(s, out);
  if (!from || !to) return Fail(EBADF);
  if (out_offset) return Fail(EINVAL);  // DOSU appends
  const std::size_t at = in_offset ? static_cast<std::size_t>(*in_offset) : from->position;
  const testutil::Bytes& data = from->file->data;
  if (at >= data.size()) return 0;
  const std::size_t n = std::min(count, data.size() - at);
  // Copied out first because both descriptors may name one file, whose bytes Put may move as it
  // resizes them.
  const testutil::Bytes piece(data.begin() + static_cast<long>(at),
                              data.begin() + static_cast<long>(at + n));
  Put(*to, piece.data(), n);
  if (in_offset) {
    *in_offset += static_cast<loff_t>(n);
  } else {
    from->position += n;
  }
  return static_cast<ssize_t>(n);
}

int Mkostemp(char* pattern, int) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) return Fail(EINVAL);
  std::string name;
  do {
    // The leading 1 keeps the zeros and is then cut off: a counter of 42 gives 1000042, hence
    // "000042". Counters a million apart give the same six digits, so the loop goes on until the
    // name is free.
    const std::string suffix = std::to_string(1000000 + s.next_name++ % 9000000).substr(1);
    name = std::string(pattern, length - 6) + suffix;
  } while (s.files.count(name));
  // The caller learns the name through its own buffer, so pattern must be writable.
  std::memcpy(pattern + length - 6, name.data() + length - 6, 6);
  auto file = std::make_shared<File>();
  file->mode = 0600;
  file->inode = s.next_inode++;
  s.files.emplace(name, file);
  const int fd = s.next_fd++;
  s.open[fd] = {file, 0};
  return fd;
}

int Fchown(int fd, uid_t, gid_t) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  return Find(s, fd) ? 0 : Fail(EBADF);
}

int Fchmod(int fd, mode_t mode) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  Open* open = Find(s, fd);
  if (!open) return Fail(EBADF);
  open->file->mode = mode & 07777;
  return 0;
}

int SyncFileRange(int fd, off_t, off_t, unsigned) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  return Find(s, fd) ? 0 : Fail(EBADF);
}

int Fsync(int fd) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  return Find(s, fd) ? 0 : Fail(EBADF);
}

int Close(int fd) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.open.erase(fd) ? 0 : Fail(EBADF);
}

int Rename(const char* from, const char* to) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto found = s.files.find(from);
  if (found == s.files.end()) return Fail(ENOENT);
  // This share keeps the file alive once its old entry is erased. Erasing before storing also lets
  // a rename onto the same path keep the file.
  std::shared_ptr<File> file = found->second;
  s.files.erase(found);
  // A file already at this path loses its name, but descriptors open on it go on reading the old
  // bytes.
  s.files[to] = file;
  return 0;
}

int Unlink(const char* path) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.files.erase(path) ? 0 : Fail(ENOENT);
}

// Every lock is had: one process, and DOSU's new files are its own.
int Fcntl(int fd, int, struct flock*) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  return Find(s, fd) ? 0 : Fail(EBADF);
}

// No listing: nothing is left over in memory for a new file to sweep away.
DIR* Opendir(const char*) {
  errno = ENOENT;
  return nullptr;
}
struct dirent* Readdir(DIR*) {
  return nullptr;
}
int Closedir(DIR*) { return Fail(EBADF); }

// Files without extended attributes.
ssize_t Listxattr(const char*, char*, size_t) { return 0; }
ssize_t Getxattr(const char*, const char*, void*, size_t) { return Fail(ENODATA); }
// The attribute is accepted and dropped, so Getxattr still answers ENODATA afterwards.
int Fsetxattr(int fd, const char*, const void*, size_t, int) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  return Find(s, fd) ? 0 : Fail(EBADF);
}

}  // namespace

MemoryFiles::MemoryFiles() {
  State& s = Files();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Thrown before the table is touched. No destructor runs for a constructor that throws, so the
    // instance already living keeps its files and its table.
    if (s.active) throw std::logic_error("MemoryFiles: one at a time");
    s.active = true;
  }
  // Entries are swapped one by one, so DOSU should have no call under way: a descriptor from the
  // system's open is unknown to Close here and gets EBADF.
  dosu::posix::Table& table = dosu::posix::table();
  table.realpath.store(&Realpath);
  table.stat.store(&Stat);
  table.open.store(&OpenFile);
  table.pread.store(&Pread);
  table.fstat.store(&Fstat);
  table.flock.store(&Flock);
  table.write.store(&WriteFile);
  table.copy_file_range.store(&CopyFileRange);
  table.mkostemp.store(&Mkostemp);
  table.fchown.store(&Fchown);
  table.fchmod.store(&Fchmod);
  table.sync_file_range.store(&SyncFileRange);
  table.fsync.store(&Fsync);
  table.close.store(&Close);
  table.rename.store(&Rename);
  table.unlink.store(&Unlink);
  table.fcntl.store(&Fcntl);
  table.opendir.store(&Opendir);
  table.readdir.store(&Readdir);
  table.closedir.store(&Closedir);
  table.listxattr.store(&Listxattr);
  table.getxattr.store(&Getxattr);
  table.fsetxattr.store(&Fsetxattr);
}

MemoryFiles::~MemoryFiles() {
  // Comes before active is cleared; otherwise a new instance could fill the table and have its
  // entries taken out again.
  dosu::posix::RestoreDefaults();
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.files.clear();
  s.open.clear();
  s.active = false;
}

void MemoryFiles::Write(const std::string& path, const testutil::Bytes& bytes) {
  Write(path, bytes.data(), bytes.size());
}

void MemoryFiles::Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A new object rather than new bytes in the old one: descriptors already open keep what they
  // had, and the path gets a new inode and the default mode.
  auto file = std::make_shared<File>();
  file->data.assign(data, data + size);
  file->inode = s.next_inode++;
  s.files[path] = file;
}

testutil::Bytes MemoryFiles::Read(const std::string& path) const {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto found = s.files.find(path);
  return found == s.files.end() ? testutil::Bytes() : found->second->data;
}

std::set<std::string> MemoryFiles::Paths() const {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::set<std::string> paths;
  for (const auto& entry : s.files) paths.insert(entry.first);
  return paths;
}

std::size_t MemoryFiles::OpenDescriptors() const {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.open.size();
}

// Bytes still held by a descriptor remain until it is closed, and OpenDescriptors goes on counting
// it.
void MemoryFiles::Clear() {
  State& s = Files();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.files.clear();
}

}  // namespace dosutest
