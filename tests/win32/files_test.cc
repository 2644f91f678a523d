// The layer's files: opening, sharing and holding, reading and writing,
// types, final paths and security.

#ifndef _WIN32
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#endif

#include <atomic>
#include <functional>
#include <thread>

#include "win32/layer_test_util.h"

namespace layertest {
namespace {

// The tests open a file through the helper Create, act on the handle, close it, and read the file
// back by path to see what really happened. Where no access or sharing is given, they rely on
// Create opening for writing and sharing nothing. Rules with many cases are tables of a call and
// its expected error, run by one loop that sets the last error to kUnset first. Tests of holds,
// links, permissions and modes arrange their cases with POSIX calls and are built only off
// Windows.
TEST_F(FileTest, DispositionsCreateTruncateAndReport) {
  const Bytes old = {'o', 'l', 'd'};
  struct Case {
    DWORD disposition;
    bool existed;
    bool succeeds;
    DWORD error;  // the last error after the call
    Bytes after;  // the file's bytes after the call; empty + !exists for none
    bool exists;
  } cases[] = {
      {CREATE_NEW, false, true, 0, {}, true},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, old, true},
      {CREATE_ALWAYS, false, true, 0, {}, true},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, {}, true},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, {}, false},
      {OPEN_EXISTING, true, true, 0, old, true},
      {OPEN_ALWAYS, false, true, 0, {}, true},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, old, true},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, {}, false},
      {TRUNCATE_EXISTING, true, true, 0, {}, true},
  };
  for (const Case& c : cases) {
    // The row before may have left a file, so the name is cleared and `existed` alone decides what
    // the call finds.
    std::remove(path_.c_str());
    if (c.existed) testutil::WriteFile(path_, old);
    SetLastError(kUnset);
    HANDLE h = Create(path_, c.disposition);
    // The code is read even after success: CREATE_ALWAYS and OPEN_ALWAYS return a good handle and
    // still report ERROR_ALREADY_EXISTS. A 0 in the table means that the call replaced kUnset with
    // success.
    const DWORD error = GetLastError();
    SCOPED_TRACE("disposition " + std::to_string(c.disposition) +
                 (c.existed ? ", existing" : ", new"));
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.succeeds);
    EXPECT_EQ(error, c.error);
    // The handle is closed before the file is read back, because on Windows an unshared handle
    // would keep the reader out.
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(testutil::Exists(path_), c.exists);
    // An absent file and an empty one both read as no bytes, so the existence check above is what
    // tells these rows apart.
    EXPECT_EQ(ReadFile(path_), c.after);
  }
  SetLastError(kUnset);
  // The valid dispositions run from CREATE_NEW, 1, to TRUNCATE_EXISTING, 5, so 9 is refused as a
  // parameter and not as a file error.
  EXPECT_EQ(Create(path_, 9), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileTest, WriteFileWritesTheWholeBuffer) {
  // 9 MiB is 9437184 bytes. A POSIX write() may take only part of a buffer, while one WriteFile
  // call must report all of it.
  const Bytes data = RandomBytes(9u << 20, 1);
  HANDLE h = Create(path_, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
  EXPECT_EQ(written, data.size());
  // The second write goes on where the first ended, so the file grows to 9437188 bytes.
  EXPECT_TRUE(WriteFile(h, "tail", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  // A null buffer is accepted when the length is 0, and the count must still be set, replacing the
  // 4 from the write before.
  EXPECT_TRUE(WriteFile(h, nullptr, 0, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(CloseHandle(h));
  Bytes expected = data;
  expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(ReadFile(path_), expected);
}

TEST_F(FileTest, WriteThroughReadOnlyHandleIsDenied) {
  testutil::WriteFile(path_, std::string("keep"));
  HANDLE h = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 99 is a value the call has to overwrite: a refused write still sets the count to 0.
  DWORD written = 99;
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadFile(path_), Bytes({'k', 'e', 'e', 'p'}));
}

// Share mode 0 keeps every other opener out while the holder has the file,
// and a refused opener truncates nothing.
TEST_F(FileTest, NoSharingExcludesOtherOpenersAndKeepsTheirData) {
  HANDLE holder = Create(path_, CREATE_ALWAYS);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(holder, "held", 4, &written, nullptr));

  // The fields stand in the order access, share, disposition, but Create takes the disposition
  // first. The first two rows would truncate the file if let in. The last two offer sharing, which
  // does not help, as the holder's own mode must allow it too.
  struct Opener {
    DWORD access, share, disposition;
  } openers[] = {
      {GENERIC_WRITE, 0, CREATE_ALWAYS},
      {GENERIC_WRITE, 0, TRUNCATE_EXISTING},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING},
      {GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_ALWAYS},
  };
  for (const Opener& o : openers) {
    SetLastError(kUnset);
    EXPECT_EQ(Create(path_, o.disposition, o.access, o.share), INVALID_HANDLE_VALUE)
        << o.disposition;
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  const std::string copy = dir_.File("copy.bin"), moved = dir_.File("moved.bin");
  EXPECT_FALSE(DeleteFileA(path_.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileA(path_.c_str(), moved.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // A copy only needs to read the file, yet it is refused as well, because the holder shares not
  // even reading.
  EXPECT_FALSE(CopyFileA(path_.c_str(), copy.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  // The holder's position is 4, so this gives "held!". Had a refused opener truncated the file,
  // the "!" would land behind four zero bytes.
  ASSERT_TRUE(WriteFile(holder, "!", 1, &written, nullptr));
  EXPECT_TRUE(CloseHandle(holder));
  EXPECT_EQ(ReadFile(path_), Bytes({'h', 'e', 'l', 'd', '!'}));
  // Neither the refused move nor the refused copy may leave a file under its target name.
  EXPECT_EQ(dir_.List(), std::set<std::string>{"file.bin"});

  HANDLE next = Create(path_, CREATE_ALWAYS);
  EXPECT_NE(next, INVALID_HANDLE_VALUE) << "free again once the holder closes";
  CloseHandle(next);
}

TEST_F(FileTest, SharingOpenersMayHoldTheFileTogether) {
  testutil::WriteFile(path_, std::string("both"));
  // Each opener asks only for reading and shares reading, so each one's access fits the other's
  // share mode.
  HANDLE a = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  HANDLE b = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(a, INVALID_HANDLE_VALUE);
  EXPECT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_NE(a, b);
  SetLastError(kUnset);
  // This opener wants to write and shares nothing, so it clashes with both readers, and it must be
  // refused before CREATE_ALWAYS empties the file.
  EXPECT_EQ(Create(path_, CREATE_ALWAYS), INVALID_HANDLE_VALUE) << "no sharing is refused";
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(ReadFile(path_), Bytes({'b', 'o', 't', 'h'}));
}

// A file open without FILE_SHARE_DELETE, reading and sharing as a reader
// does, can be neither deleted nor moved until it is closed.
TEST_F(FileTest, SharingOpenersKeepTheFileInPlace) {
  const std::string moved = dir_.File("moved.bin");
  testutil::WriteFile(path_, std::string("held"));
  // Allowing others to write as well makes no difference: only FILE_SHARE_DELETE would permit a
  // delete or a move, and neither mode includes it.
  for (DWORD share : {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE}) {
    SCOPED_TRACE("share mode " + std::to_string(share));
    HANDLE reader = Create(path_, OPEN_EXISTING, GENERIC_READ, share);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    SetLastError(kUnset);
    EXPECT_FALSE(DeleteFileA(path_.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    SetLastError(kUnset);
    EXPECT_FALSE(MoveFileA(path_.c_str(), moved.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_EQ(dir_.List(), std::set<std::string>{"file.bin"});
    EXPECT_EQ(ReadFile(path_), Bytes({'h', 'e', 'l', 'd'}));
  }
  // The same two calls succeed with no reader left, which shows that the hold alone refused them
  // above.
  EXPECT_TRUE(MoveFileA(path_.c_str(), moved.c_str())) << "free once closed";
  EXPECT_TRUE(DeleteFileA(moved.c_str()));
}

#ifndef _WIN32
// The layer's holds are flocks, so they bind other processes too: a child
// holding the file keeps this process from moving it.
TEST_F(FileTest, HoldsBindOtherProcesses) {
  testutil::WriteFile(path_, std::string("held"));
  // `ready` tells the parent that the child has the file, and `done` tells the child to end.
  // Without the first the parent could try its move too early, without the second the child could
  // exit and drop its hold too soon.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    HANDLE reader = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
    // A failed open is reported as 'n' rather than by silence, so the parent's read returns either
    // way.
    char c = reader != INVALID_HANDLE_VALUE ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // This read blocks until the child has tried to open the file, so the calls below meet a hold
  // already in place.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  SetLastError(kUnset);
  EXPECT_FALSE(MoveFileA(path_.c_str(), dir_.File("moved.bin").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileA(path_.c_str()));
  EXPECT_EQ(Create(path_, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  (void)!::write(done[1], "x", 1);
  // The child exits without closing its handle, and its hold ends with the process. It must
  // therefore be waited for before the last delete can be expected to succeed.
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_EQ(ReadFile(path_), Bytes({'h', 'e', 'l', 'd'}));
  EXPECT_TRUE(DeleteFileA(path_.c_str())) << "free once the child is gone";
}

// A file made by CREATE_NEW is held from the moment its name appears: many
// threads making, moving and deleting the same name never move or delete
// one that an opener holds.
TEST_F(FileTest, NewFilesAreHeldFromTheMomentTheyAppear) {
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::atomic<int> stolen{0};
  // The thief takes the name whenever no one holds it. It may rightly win between the creator's
  // CloseHandle and DeleteFileA, so `stolen` is only reported and never checked.
  std::thread thief([&] {
    const std::string away = dir_.File("away.bin");
    while (!stop) {
      if (MoveFileA(path_.c_str(), away.c_str())) ++stolen;
      DeleteFileA(away.c_str());
    }
  });
  int created = 0, lost = 0;
  for (int i = 0; i < kRounds; ++i) {
    // Sharing for reading leaves out FILE_SHARE_DELETE, so from here until CloseHandle a move or
    // delete by the thief has to fail.
    HANDLE h = Create(path_, CREATE_NEW, GENERIC_WRITE, FILE_SHARE_READ);
    // A round that cannot make the name is skipped and not counted as an error. The check that
    // `created` is above 0 keeps the test from passing with every round skipped.
    if (h == INVALID_HANDLE_VALUE) continue;
    ++created;
    // While held, the name is ours.
    struct stat st;
    // The file is looked up by name and not through the handle, since a stolen file would still be
    // open here but no longer at path_.
    if (::stat(path_.c_str(), &st) != 0) ++lost;
    CloseHandle(h);
    DeleteFileA(path_.c_str());
  }
  // The flag must be set before the join, or the thief would loop for ever. The join must come
  // before the locals it refers to go out of scope.
  stop = true;
  thief.join();
  EXPECT_GT(created, 0);
  EXPECT_EQ(lost, 0) << stolen << " moved in all";
}
#endif  // _WIN32

// Windows hands a closed handle's value out again at once, so a stale
// handle is refused only by the layer, which never reuses one.
TEST_F(FileTest, HandlesAreTrackedAndNeverReusedWhileOpen) {
  HANDLE first = Create(path_, CREATE_ALWAYS);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
#ifndef _WIN32
  // open_ is the baseline of open handles, so one open file makes it open_ + 1 and closing that
  // file brings it back.
  EXPECT_EQ(OpenHandles(), open_ + 1);
#endif
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_EQ(OpenHandles(), open_);
  HANDLE second = Create(path_, OPEN_EXISTING);

  int local = 0;
  // Null, the pseudo handle, the address of a local and a number that points at nothing: validity
  // has to be settled without following the value as a pointer.
  std::vector<HANDLE> bad_handles = {HANDLE{nullptr}, INVALID_HANDLE_VALUE, HANDLE{&local},
                                     reinterpret_cast<HANDLE>(0x1234)};
#ifndef _WIN32
  EXPECT_NE(second, first);
  // The stale handle is the telling case: `second` has the same file open, so a write through
  // `first` must not reach it.
  bad_handles.push_back(first);
#endif
  for (HANDLE bad : bad_handles) {
    DWORD written = 99;
    SetLastError(kUnset);
    // The count starts at 99 and must come back as 0, so a caller who looks only at the count sees
    // that nothing was written.
    EXPECT_FALSE(WriteFile(bad, "x", 1, &written, nullptr)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << bad;
    EXPECT_EQ(written, 0u) << bad;
    SetLastError(kUnset);
    // INVALID_HANDLE_VALUE is the process's own pseudo handle, whose closing
    // has no effect and succeeds.
    if (bad == INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(bad));
      EXPECT_EQ(GetLastError(), kUnset);
      continue;
    }
    EXPECT_FALSE(CloseHandle(bad)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << bad;
  }
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(ReadFile(path_).empty()) << "the closed handle wrote nothing";
}

// The code each failing path gives, through every call that takes a path.
TEST_F(FileTest, PathErrorsMapToWin32Codes) {
  const std::string file = dir_.File("exists");
  const std::string subdir = dir_.File("subdir");
  testutil::WriteFile(file, std::string("x"));
  MakeDirectory(subdir);
  const std::string missing = dir_.File("missing");
  const std::string in_missing_dir = dir_.File("nodir/file");
  // A regular file stands where the path needs a directory. That counts as a bad path, not as a
  // file that was not found.
  const std::string through_file = file + "/file";
  // 300 characters in one name exceed the 255 that common file systems allow, whatever the length
  // of the whole path.
  const std::string too_long = dir_.File(std::string(300, 'n'));
  const std::string target = dir_.File("target");

  // Returns a call to be made later. It captures by value because it outlives the parameters: the
  // empty name in the table is a temporary string, and a reference to it would dangle.
  auto create = [](const std::string& p, DWORD access, DWORD disposition) {
    return [=] {
      HANDLE h = Create(p, disposition, access);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      return h != INVALID_HANDLE_VALUE;
    };
  };
  // The rows follow one pattern: an absent last name is ERROR_FILE_NOT_FOUND, an absent or
  // unusable parent is ERROR_PATH_NOT_FOUND, and a directory where a file is wanted is
  // ERROR_ACCESS_DENIED.
  struct Case {
    const char* what;
    std::function<bool()> call;
    DWORD error;
  } cases[] = {
      {"open missing file", create(missing, GENERIC_READ, OPEN_EXISTING), ERROR_FILE_NOT_FOUND},
      {"open in missing dir", create(in_missing_dir, GENERIC_READ, OPEN_EXISTING),
       ERROR_PATH_NOT_FOUND},
      {"create in missing dir", create(in_missing_dir, GENERIC_WRITE, CREATE_ALWAYS),
       ERROR_PATH_NOT_FOUND},
      {"create through a file", create(through_file, GENERIC_WRITE, CREATE_ALWAYS),
       ERROR_PATH_NOT_FOUND},
      {"open a directory", create(subdir, GENERIC_READ, OPEN_EXISTING), ERROR_ACCESS_DENIED},
      {"create over a directory", create(subdir, GENERIC_WRITE, CREATE_ALWAYS),
       ERROR_ACCESS_DENIED},
      {"create with a name too long", create(too_long, GENERIC_WRITE, CREATE_ALWAYS),
       ERROR_FILENAME_EXCED_RANGE},
      {"open an empty name", create("", GENERIC_READ, OPEN_EXISTING), ERROR_PATH_NOT_FOUND},
      {"delete missing file", [&] { return DeleteFileA(missing.c_str()) != 0; },
       ERROR_FILE_NOT_FOUND},
      {"delete in missing dir", [&] { return DeleteFileA(in_missing_dir.c_str()) != 0; },
       ERROR_PATH_NOT_FOUND},
      {"delete a directory", [&] { return DeleteFileA(subdir.c_str()) != 0; }, ERROR_ACCESS_DENIED},
      {"move missing file", [&] { return MoveFileA(missing.c_str(), target.c_str()) != 0; },
       ERROR_FILE_NOT_FOUND},
      {"move from missing dir",
       [&] { return MoveFileA(in_missing_dir.c_str(), target.c_str()) != 0; },
       ERROR_PATH_NOT_FOUND},
      {"move into missing dir",
       [&] { return MoveFileA(file.c_str(), in_missing_dir.c_str()) != 0; }, ERROR_PATH_NOT_FOUND},
      {"copy missing file", [&] { return CopyFileA(missing.c_str(), target.c_str(), TRUE) != 0; },
       ERROR_FILE_NOT_FOUND},
      {"copy from missing dir",
       [&] { return CopyFileA(in_missing_dir.c_str(), target.c_str(), TRUE) != 0; },
       ERROR_PATH_NOT_FOUND},
      {"copy into missing dir",
       [&] { return CopyFileA(file.c_str(), in_missing_dir.c_str(), TRUE) != 0; },
       ERROR_PATH_NOT_FOUND},
      {"copy a directory", [&] { return CopyFileA(subdir.c_str(), target.c_str(), TRUE) != 0; },
       ERROR_ACCESS_DENIED},
      {"copy over a directory", [&] { return CopyFileA(file.c_str(), subdir.c_str(), FALSE) != 0; },
       ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    // The last error is reset for each row because neighbouring rows often expect the same code,
    // and one left over would hide a call that sets none.
    SetLastError(kUnset);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // `target` must not appear: a copy that made its destination before opening the source would
  // leave it behind.
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"exists", "subdir"})) << "nothing made";
  EXPECT_EQ(ReadFile(file), Bytes({'x'}));
}

// Whether `path` opens for writing (and closes again).
bool Opens(const std::string& path, DWORD disposition) {
  HANDLE h = Create(path, disposition);
  // Nothing is called between the failed Create and this return, so the caller can still read that
  // failure from GetLastError().
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// A read-only file can be read, copied and moved, but neither written,
// replaced nor deleted, whoever the caller is.
TEST_F(FileTest, ReadOnlyFilesMoveButAreNeitherReplacedNorDeleted) {
  const std::string source = dir_.File("source.bin"), moved = dir_.File("moved.bin");
  testutil::WriteFile(path_, std::string("fixed"));
  testutil::WriteFile(source, std::string("data"));
  // The content has to be written first, as the attribute would stand in the way of writing it
  // afterwards.
  SetReadOnly(path_, true);

  // Wine leaves the write checks to the file's Unix permissions, which root
  // passes; it checks deletion itself.
  struct Case {
    const char* what;
    std::function<bool()> call;
    // It is true for deletion alone, so on Wine that is the one row that runs.
    bool wine_refuses_for_root;
  } refused[] = {
      {"create always", [&] { return Opens(path_, CREATE_ALWAYS); }, false},
      {"truncate", [&] { return Opens(path_, TRUNCATE_EXISTING); }, false},
      {"open for writing", [&] { return Opens(path_, OPEN_EXISTING); }, false},
      {"copy over it", [&] { return CopyFileA(source.c_str(), path_.c_str(), FALSE) != 0; }, false},
      {"delete", [&] { return DeleteFileA(path_.c_str()) != 0; }, true},
  };
  for (const Case& c : refused) {
    if (OnWine() && !c.wine_refuses_for_root) continue;
    SetLastError(kUnset);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
    // The bytes are compared after every row, because creating, truncating or copying over the
    // file could empty it and only then fail.
    EXPECT_EQ(ReadFile(path_), Bytes({'f', 'i', 'x', 'e', 'd'})) << c.what;
  }

  HANDLE reader = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  // A move changes the name and not the file, so it is allowed, and the attribute goes along to
  // the new name.
  EXPECT_TRUE(MoveFileA(path_.c_str(), moved.c_str()));
  EXPECT_FALSE(DeleteFileA(moved.c_str())) << "still read-only under its new name";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Lifting the attribute makes the same delete succeed, so nothing else was refusing it.
  SetReadOnly(moved, false);
  EXPECT_TRUE(DeleteFileA(moved.c_str()));
  EXPECT_EQ(dir_.List(), std::set<std::string>{"source.bin"});
}

#ifndef _WIN32
// A place the caller may not write: a read-only directory, or, for root
// (who passes permission checks), an immutable file.
TEST_F(FileTest, ForbiddenWritesAreAccessDenied) {
  std::string forbidden;
  if (::geteuid() != 0) {
    const std::string locked = dir_.File("locked");
    // Mode 0555 lets no one write to the directory, so new.bin cannot be made in it. Root is not
    // bound by these bits, hence the other branch.
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    forbidden = locked + "/new.bin";
  } else {
    forbidden = dir_.File("immutable.bin");
    testutil::WriteFile(forbidden, std::string("fixed"));
    const int fd = ::open(forbidden.c_str(), O_RDONLY);
    int flags = 0;
    // The present flags are read first and one bit is added, so that the others stay as they are.
    // Each step runs only if the one before succeeded, and the comma expression sets the bit
    // between the two ioctl calls.
    const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    if (!set) GTEST_SKIP() << "running as root where no file can be made immutable";
  }
  SetLastError(kUnset);
  EXPECT_EQ(Create(forbidden, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  const std::string source = dir_.File("source.bin");
  testutil::WriteFile(source, std::string("data"));
  // FALSE permits replacing, so the refusal can only come from the place itself and not from a
  // file being there.
  EXPECT_FALSE(CopyFileA(source.c_str(), forbidden.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Only root's branch has a file at this path. In the other branch new.bin was never made, so
  // there is nothing to delete or to compare.
  if (::geteuid() == 0) {
    EXPECT_FALSE(DeleteFileA(forbidden.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(forbidden), Bytes({'f', 'i', 'x', 'e', 'd'}));
    const int fd = ::open(forbidden.c_str(), O_RDONLY);
    int flags = 0;
    ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    // The flag has to be cleared again, since an immutable file cannot be unlinked and the test
    // directory could then not be removed.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
  }
}

// Whether `call` returns within `seconds`, tried in a child process, so
// that a call that never returns fails the test instead of hanging it.
bool ReturnsWithin(int seconds, const std::function<void()>& call) {
  // The alarm is set in the child. If the call overruns, SIGALRM ends the child by its default
  // action, WIFEXITED is false and so is the result. The parent needs no timer of its own, as
  // waitpid() returns either way.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(static_cast<unsigned>(seconds));
    // Only the returning counts: whatever the call's result, the child exits with 0 once it is
    // back.
    call();
    ::_exit(0);
  }
  int status = 0;
  // A failed fork gives -1, which the first test turns into false before waitpid() could take it
  // to mean any child.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A link to nowhere: the openers that create files create the one it names,
// as Windows does, and leave the link; where that cannot be, they fail with
// a clear error. Each returns (it once went round for ever).
TEST_F(FileTest, LinksToNowhereCreateTheFileTheyName) {
  const std::string link = dir_.File("link"), named = dir_.File("named");
  for (DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS}) {
    SCOPED_TRACE("disposition " + std::to_string(disposition));
    std::remove(named.c_str());
    std::remove(link.c_str());
    // The target is relative, so it is resolved from the directory of the link and not from the
    // working directory.
    ASSERT_EQ(::symlink("named", link.c_str()), 0);
    // The trial runs in a child but on the same directory, so it makes the real file. That is
    // removed again below, so that the second call also meets a link to nowhere.
    ASSERT_TRUE(ReturnsWithin(10, [&] { CloseHandle(Create(link, disposition)); }));
    std::remove(named.c_str());

    SetLastError(kUnset);
    HANDLE h = Create(link, disposition);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "nothing was there";
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(ReadFile(named), Bytes({'n', 'e', 'w'}));
    // The link must still be a link: replacing it with a regular file would also make the open
    // succeed, but under the wrong name.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }

  // The first row's link names a file in a directory that does not exist. The second row's link is
  // called "loop" and points to "loop", so following it never ends at a file.
  struct Case {
    const char* what;
    const char* to;
    DWORD error;
  } cases[] = {
      {"into a missing directory", "missing/named", ERROR_PATH_NOT_FOUND},
      {"to itself", "loop", ERROR_CANT_RESOLVE_FILENAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string loop = dir_.File("loop");
    std::remove(loop.c_str());
    ASSERT_EQ(::symlink(c.to, loop.c_str()), 0);
    // The call is made in this process only once a child has shown that it returns. If the open
    // fails, CloseHandle gets INVALID_HANDLE_VALUE, whose closing has no effect.
    ASSERT_TRUE(ReturnsWithin(10, [&] { CloseHandle(Create(loop, CREATE_ALWAYS)); }));
    SetLastError(kUnset);
    EXPECT_EQ(Create(loop, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    std::remove(loop.c_str());
  }
}

#endif  // _WIN32

// ---------------------------------------------------------------- reads, flushes, types

TEST_F(FileTest, ReadFileReadsToTheEndAndNoFurther) {
  const Bytes data = RandomBytes((3u << 20) + 5, 7);
  testutil::WriteFile(path_, data);
  HANDLE h = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The 100 spare bytes let the second read ask for more than the file still holds.
  Bytes got(data.size() + 100);
  DWORD first = 0, rest = 0, end = 99;
  // The leading :: picks the Win32 call, while ReadFile with a path is the tests' own helper. This
  // takes 1048576 of the 3145733 bytes. The next read asks for 2097257 and gets the remaining
  // 2097157.
  EXPECT_TRUE(::ReadFile(h, got.data(), 1u << 20, &first, nullptr));
  EXPECT_EQ(first, 1u << 20);
  EXPECT_TRUE(
      ::ReadFile(h, got.data() + first, static_cast<DWORD>(got.size() - first), &rest, nullptr));
  EXPECT_EQ(first + rest, data.size()) << "all that is left, and no more";
  got.resize(first + rest);
  EXPECT_EQ(got, data);
  // Reading at the end of a file succeeds with a count of 0, so callers detect the end by the
  // count and not by a failure.
  EXPECT_TRUE(::ReadFile(h, got.data(), 10, &end, nullptr));
  EXPECT_EQ(end, 0u) << "at the end";
  EXPECT_TRUE(CloseHandle(h));

  char byte = 0;
  DWORD read = 99;
  HANDLE writer = Create(path_, OPEN_EXISTING, GENERIC_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  SetLastError(kUnset);
  // The handle was opened for writing only, so reading is refused and the count goes from 99 to 0.
  EXPECT_FALSE(::ReadFile(writer, &byte, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(CloseHandle(writer));
  SetLastError(kUnset);
  EXPECT_FALSE(::ReadFile(reinterpret_cast<HANDLE>(0x1234), &byte, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileTest, FlushFileBuffersNeedsWriteAccess) {
  HANDLE writer = Create(path_, CREATE_ALWAYS);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, "data", 4, &written, nullptr));
  EXPECT_TRUE(FlushFileBuffers(writer));
  EXPECT_TRUE(CloseHandle(writer));
  HANDLE reader = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  SetLastError(kUnset);
  // POSIX fsync() accepts a descriptor opened only for reading, so this refusal has to rest on the
  // access the handle was opened with.
  EXPECT_FALSE(FlushFileBuffers(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(reader));
  SetLastError(kUnset);
  EXPECT_FALSE(FlushFileBuffers(reinterpret_cast<HANDLE>(0x1234)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ReadFile(path_), Bytes({'d', 'a', 't', 'a'}));
}

TEST_F(FileTest, GetFileTypeTellsFilesFromDevices) {
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  struct Case {
    std::string path;
    DWORD disposition;
    DWORD type;
  } cases[] = {{path_, CREATE_ALWAYS, FILE_TYPE_DISK}, {device, OPEN_EXISTING, FILE_TYPE_CHAR}};
  for (const Case& c : cases) {
    // The device is not the test's alone, so it is opened with sharing for reading and writing.
    HANDLE h = Create(c.path, c.disposition, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetFileType(h), c.type) << c.path;
    EXPECT_TRUE(CloseHandle(h));
  }
#ifndef _WIN32
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A blocking POSIX open of a FIFO for reading waits for a writer. There is none here, so Create
  // has to return without one.
  HANDLE pipe = Create(fifo, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(pipe), FILE_TYPE_PIPE);
  EXPECT_TRUE(CloseHandle(pipe));
#endif
  SetLastError(kUnset);
  // FILE_TYPE_UNKNOWN is not an error by itself, so the last error is what marks the handle as
  // bad.
  EXPECT_EQ(GetFileType(reinterpret_cast<HANDLE>(0x1234)), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The path a handle's file has, links resolved. Windows writes it in its
// long form, "\\?\" and the drive; the layer as the plain absolute path.
TEST_F(FileTest, FinalPathNameIsTheFilesOwnPath) {
  testutil::WriteFile(path_, std::string("data"));
  std::string opened = path_;
#ifndef _WIN32
  // The file is opened through a link, so returning the path that was passed to Create would fail
  // the comparison below.
  opened = dir_.File("link");
  ASSERT_EQ(::symlink(path_.c_str(), opened.c_str()), 0);
#endif
  HANDLE h = Create(opened, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Three letters and the terminator fill the four bytes, so a partial write of the path would
  // show.
  char small[4] = "xyz";
  const DWORD needed = GetFinalPathNameByHandleA(h, small, sizeof small, 0);
  EXPECT_STREQ(small, "xyz") << "nothing written to a buffer too small";
  // The buffer is larger than needed and filled with 'x', so a path written without its terminator
  // would read back longer than `length`.
  std::vector<char> name(needed + 8, 'x');
  const DWORD length =
      GetFinalPathNameByHandleA(h, name.data(), static_cast<DWORD>(name.size()), 0);
  // Wine's narrow form leaves the terminator out of the size it asks for.
  EXPECT_EQ(length + (OnWine() ? 0 : 1), needed) << "the size it needs counts the terminator";
  const std::string got(name.data());
  EXPECT_EQ(got.size(), length);
#ifdef _WIN32
  EXPECT_EQ(got.substr(0, 4), "\\\\?\\");
  // "\file.bin" is 9 characters, the backslash and the 8 of the name. Only this end is compared,
  // as the directories before it vary.
  std::string tail = got.substr(got.size() - 9);
  // The cast to unsigned char comes first because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(tail, "\\file.bin") << got;
#else
  // canonical() also resolves links in the directories above the file, so the test holds where the
  // temporary directory is itself reached through one.
  EXPECT_EQ(got, std::filesystem::canonical(path_).string());
#endif
  EXPECT_TRUE(CloseHandle(h));
  SetLastError(kUnset);
  EXPECT_EQ(GetFinalPathNameByHandleA(reinterpret_cast<HANDLE>(0x1234), name.data(), needed, 0),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------- security

// A file's security, read from one file and given to another. On Linux it
// is the owner, the group and the permission bits.
TEST_F(FileTest, FileSecurityCarriesFromOneFileToAnother) {
  const std::string from = dir_.File("from"), to = dir_.File("to");
  testutil::WriteFile(from, std::string("a"));
  testutil::WriteFile(to, std::string("b"));
  const SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
#ifndef _WIN32
  // 0604 gives others more than the group, which no usual umask yields, so `to` can only have it
  // from the descriptor.
  ASSERT_EQ(::chmod(from.c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(from.c_str(), 1234, 2345), 0);
  }
#endif
  DWORD needed = 0;
  SetLastError(kUnset);
  // The first call passes no buffer and is meant to fail: it yields the size that the second
  // call's buffer must have.
  EXPECT_FALSE(GetFileSecurityA(from.c_str(), parts, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(needed, 0u);
  std::vector<BYTE> descriptor(needed);
  ASSERT_TRUE(GetFileSecurityA(from.c_str(), parts, descriptor.data(), needed, &needed));
  // The permissions are set on their own, as an ordinary user may change them on his own file.
  // Owner and group follow only for root.
  EXPECT_TRUE(SetFileSecurityA(to.c_str(), DACL_SECURITY_INFORMATION, descriptor.data()));
#ifndef _WIN32
  if (root) {
    EXPECT_TRUE(SetFileSecurityA(
        to.c_str(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, descriptor.data()));
  }
  struct stat st;
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
  }
#endif
  // The descriptor and its size are still good here, so the failure can only come from the path.
  SetLastError(kUnset);
  EXPECT_FALSE(
      GetFileSecurityA(dir_.File("missing").c_str(), parts, descriptor.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Only the security was carried over: `to` keeps its own byte and does not take the "a" of
  // `from`.
  EXPECT_EQ(ReadFile(to), Bytes({'b'}));
}

}  // namespace
}  // namespace layertest
