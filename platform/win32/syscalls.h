// The one seam between vavedad and the operating system.
//
// Every Win32 service that the library calls goes through this typed table of
// function pointers, in the manner of SQLite's system-call table, made from the
// list below as every call table of the tree is made from its own
// (calls/call_table.h). The defaults are the real Win32 functions on Windows
// and the platform layer's own on Linux; a test swaps entries (see
// testing/faults/win32_fault_injector.h) to make a named call fail, write
// short, or report the other system family, without any #ifdef in the code
// under test.
//
// The library's code calls win32::GlobalLock(h), win32::CreateFileA(...)
// and so on, the Win32 names in the win32 namespace, the same way in every
// file.
#ifndef VAVEDAD_PLATFORM_WIN32_SYSCALLS_H
#define VAVEDAD_PLATFORM_WIN32_SYSCALLS_H

#include "calls/call_table.h"
#include "win32/win32.h"

// X(result type, name, parameter list, argument list, result on failure)
//
// The last column is what the call returns when it fails (GlobalFree hands
// the block back), which a test's fault injector returns for a call it
// fails; GetLastError, SetLastError and Sleep cannot fail.
#define VAVEDAD_WIN32_CALLS(X)                                                                     \
  X(HGLOBAL, GlobalAlloc, (UINT uFlags, SIZE_T dwBytes), (uFlags, dwBytes), nullptr)               \
  X(LPVOID, GlobalLock, (HGLOBAL hMem), (hMem), nullptr)                                           \
  X(BOOL, GlobalUnlock, (HGLOBAL hMem), (hMem), FALSE)                                             \
  X(HGLOBAL, GlobalFree, (HGLOBAL hMem), (hMem), hMem)                                             \
  X(SIZE_T, GlobalSize, (HGLOBAL hMem), (hMem), 0)                                                 \
  X(HANDLE, CreateFileA,                                                                           \
    (LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,                                  \
     LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,                      \
     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile),                                            \
    (lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,        \
     dwFlagsAndAttributes, hTemplateFile),                                                         \
    INVALID_HANDLE_VALUE)                                                                          \
  X(BOOL, WriteFile,                                                                               \
    (HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,  \
     LPOVERLAPPED lpOverlapped),                                                                   \
    (hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped), FALSE)         \
  X(BOOL, ReadFile,                                                                                \
    (HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,       \
     LPOVERLAPPED lpOverlapped),                                                                   \
    (hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped), FALSE)             \
  X(BOOL, FlushFileBuffers, (HANDLE hFile), (hFile), FALSE)                                        \
  X(BOOL, LockFileEx,                                                                              \
    (HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,                 \
     DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped),                                   \
    (hFile, dwFlags, dwReserved, nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh, lpOverlapped), \
    FALSE)                                                                                         \
  X(DWORD, GetFileType, (HANDLE hFile), (hFile), FILE_TYPE_UNKNOWN)                                \
  X(BOOL, GetFileInformationByHandle,                                                              \
    (HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation), (hFile, lpFileInformation),    \
    FALSE)                                                                                         \
  X(DWORD, GetFinalPathNameByHandleA,                                                              \
    (HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags),                          \
    (hFile, lpszFilePath, cchFilePath, dwFlags), 0)                                                \
  X(BOOL, CloseHandle, (HANDLE hObject), (hObject), FALSE)                                         \
  X(BOOL, DeleteFileA, (LPCSTR lpFileName), (lpFileName), FALSE)                                   \
  X(BOOL, SetFileAttributesA, (LPCSTR lpFileName, DWORD dwFileAttributes),                         \
    (lpFileName, dwFileAttributes), FALSE)                                                         \
  X(BOOL, MoveFileExA, (LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags),           \
    (lpExistingFileName, lpNewFileName, dwFlags), FALSE)                                           \
  X(BOOL, GetFileSecurityA,                                                                        \
    (LPCSTR lpFileName, SECURITY_INFORMATION RequestedInformation,                                 \
     PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength, LPDWORD lpnLengthNeeded),            \
    (lpFileName, RequestedInformation, pSecurityDescriptor, nLength, lpnLengthNeeded), FALSE)      \
  X(BOOL, SetFileSecurityA,                                                                        \
    (LPCSTR lpFileName, SECURITY_INFORMATION SecurityInformation,                                  \
     PSECURITY_DESCRIPTOR pSecurityDescriptor),                                                    \
    (lpFileName, SecurityInformation, pSecurityDescriptor), FALSE)                                 \
  X(DWORD, GetLastError, (void), (), kCannotFail)                                                  \
  X(void, SetLastError, (DWORD dwErrCode), (dwErrCode), kCannotFail)                               \
  X(BOOL, GetVersionExA, (LPOSVERSIONINFOA lpVersionInformation), (lpVersionInformation), FALSE)   \
  X(void, Sleep, (DWORD dwMilliseconds), (dwMilliseconds), kCannotFail)                            \
  X(BOOL, PathRemoveFileSpecA, (LPSTR pszPath), (pszPath), FALSE)

namespace win32 {

using call_table::CannotFail;
using call_table::kCannotFail;

// The table and all that goes with it (calls/call_table.h): Call, CallName,
// CanFail, Table, table(), defaults(), RestoreDefaults(), Default_<name>()
// and the calls themselves, win32::CreateFileA(...) and so on.
CALL_TABLE_DECLARE(VAVEDAD_WIN32_CALLS, );

}  // namespace win32

#endif  // VAVEDAD_PLATFORM_WIN32_SYSCALLS_H
