// The one seam between vavedad and the operating system.
//
// Every Win32 service that the system calls goes through this typed table of
// function pointers, in the manner of SQLite's system-call table. The defaults
// are the real Win32 functions on Windows and the platform layer's own on
// Linux; a test swaps entries (see testing/fault_injector.h) to make a named
// call fail, write short, or report the other system family, without any
// #ifdef in the code under test.
//
// The system's code calls sys::GlobalLock(h), sys::CreateFileA(...) and so on,
// the Win32 names in the sys namespace, the same way in every file.
#ifndef VAVEDAD_PLATFORM_SYSCALLS_H
#define VAVEDAD_PLATFORM_SYSCALLS_H

#include <atomic>

#include "win32.h"

// X(result type, name, parameter list, argument list)
#define VAVEDAD_WIN32_CALLS(X)                                                    \
  X(HGLOBAL, GlobalAlloc, (UINT uFlags, SIZE_T dwBytes), (uFlags, dwBytes))      \
  X(LPVOID, GlobalLock, (HGLOBAL hMem), (hMem))                                  \
  X(BOOL, GlobalUnlock, (HGLOBAL hMem), (hMem))                                  \
  X(HGLOBAL, GlobalFree, (HGLOBAL hMem), (hMem))                                 \
  X(SIZE_T, GlobalSize, (HGLOBAL hMem), (hMem))                                  \
  X(HANDLE, CreateFileA,                                                         \
    (LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,                \
     LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,    \
     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile),                          \
    (lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,             \
     dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile))                \
  X(BOOL, WriteFile,                                                             \
    (HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,                \
     LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped),                 \
    (hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten,             \
     lpOverlapped))                                                              \
  X(BOOL, ReadFile,                                                              \
    (HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,                  \
     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped),                    \
    (hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped))  \
  X(BOOL, FlushFileBuffers, (HANDLE hFile), (hFile))                             \
  X(DWORD, GetFileType, (HANDLE hFile), (hFile))                                 \
  X(DWORD, GetFinalPathNameByHandleA,                                            \
    (HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags),        \
    (hFile, lpszFilePath, cchFilePath, dwFlags))                                 \
  X(BOOL, CloseHandle, (HANDLE hObject), (hObject))                              \
  X(BOOL, DeleteFileA, (LPCSTR lpFileName), (lpFileName))                        \
  X(BOOL, SetFileAttributesA, (LPCSTR lpFileName, DWORD dwFileAttributes),       \
    (lpFileName, dwFileAttributes))                                              \
  X(BOOL, MoveFileA, (LPCSTR lpExistingFileName, LPCSTR lpNewFileName),          \
    (lpExistingFileName, lpNewFileName))                                         \
  X(BOOL, MoveFileExA,                                                           \
    (LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags),            \
    (lpExistingFileName, lpNewFileName, dwFlags))                                \
  X(BOOL, ReplaceFileA,                                                          \
    (LPCSTR lpReplacedFileName, LPCSTR lpReplacementFileName,                    \
     LPCSTR lpBackupFileName, DWORD dwReplaceFlags, LPVOID lpExclude,            \
     LPVOID lpReserved),                                                         \
    (lpReplacedFileName, lpReplacementFileName, lpBackupFileName, dwReplaceFlags, \
     lpExclude, lpReserved))                                                     \
  X(BOOL, CopyFileA,                                                             \
    (LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists),       \
    (lpExistingFileName, lpNewFileName, bFailIfExists))                          \
  X(UINT, GetTempFileNameA,                                                      \
    (LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,                     \
     LPSTR lpTempFileName),                                                      \
    (lpPathName, lpPrefixString, uUnique, lpTempFileName))                       \
  X(BOOL, GetFileSecurityA,                                                      \
    (LPCSTR lpFileName, SECURITY_INFORMATION RequestedInformation,               \
     PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,                    \
     LPDWORD lpnLengthNeeded),                                                   \
    (lpFileName, RequestedInformation, pSecurityDescriptor, nLength,             \
     lpnLengthNeeded))                                                           \
  X(BOOL, SetFileSecurityA,                                                      \
    (LPCSTR lpFileName, SECURITY_INFORMATION SecurityInformation,                \
     PSECURITY_DESCRIPTOR pSecurityDescriptor),                                  \
    (lpFileName, SecurityInformation, pSecurityDescriptor))                      \
  X(DWORD, GetLastError, (void), ())                                             \
  X(void, SetLastError, (DWORD dwErrCode), (dwErrCode))                          \
  X(BOOL, GetVersionExA, (LPOSVERSIONINFOA lpVersionInformation),                \
    (lpVersionInformation))                                                      \
  X(LPSTR, lstrcpyA, (LPSTR lpString1, LPCSTR lpString2), (lpString1, lpString2)) \
  X(BOOL, PathRemoveFileSpecA, (LPSTR pszPath), (pszPath))

namespace sys {

// One enumerator per entry, in table order.
enum class Call {
#define VAVEDAD_SYSCALL_ENUM(ret, name, params, args) name,
  VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_ENUM)
#undef VAVEDAD_SYSCALL_ENUM
      kCount
};

// The Win32 name of an entry, e.g. "CreateFileA".
const char* CallName(Call call);

struct Table {
#define VAVEDAD_SYSCALL_ENTRY(ret, name, params, args) \
  using name##Fn = ret(WINAPI*) params;                \
  std::atomic<name##Fn> name;
  VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_ENTRY)
#undef VAVEDAD_SYSCALL_ENTRY
};

// The live table. Entries are atomic, so swapping one while another thread
// calls through it is safe.
Table& table();

// Puts every entry back to its default.
void RestoreDefaults();

// The default entry of each call, for wrappers that pass calls through.
#define VAVEDAD_SYSCALL_DEFAULT(ret, name, params, args) Table::name##Fn Default##name();
VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_DEFAULT)
#undef VAVEDAD_SYSCALL_DEFAULT

#define VAVEDAD_SYSCALL_CALL(ret, name, params, args)                        \
  inline ret name params {                                                   \
    return table().name.load(std::memory_order_acquire) args;                \
  }
VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_CALL)
#undef VAVEDAD_SYSCALL_CALL

}  // namespace sys

#endif  // VAVEDAD_PLATFORM_SYSCALLS_H
