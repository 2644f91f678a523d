/* The subset of the Win32 API that vavedad and its sibling libraries call,
 * with the bitmap headers a host fills to make a DIB block.
 *
 * On Windows this is the system's own <windows.h> and <shlwapi.h>. Elsewhere
 * it declares the same names, types and constants, implemented with Windows
 * semantics by the platform layer's own library (platform/win32/linux), whose
 * functions are exported with C linkage under their Win32 names so that a
 * host, vavedad and the picture library share one set of memory blocks.
 */
#ifndef VAVEDAD_PLATFORM_WIN32_H
#define VAVEDAD_PLATFORM_WIN32_H

#include <stddef.h>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shlwapi.h uses what windows.h declares.
#include <shlwapi.h>

#else /* !_WIN32 */

#include <stdint.h>

#if defined(VAVEDAD_WIN32_BUILDING)
// Keeps the marked functions exported from the layer's library even when it is built with hidden
// visibility as the default. A program that only uses the header gets the empty form.
#define WIN32_LAYER_API __attribute__((visibility("default")))
#else
#define WIN32_LAYER_API
#endif

#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// A fixed 32-bit type, because unsigned long is 64 bits on 64-bit Linux and would change the size
// and offsets of every structure below that holds a DWORD. LONG is fixed for the same reason.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef size_t SIZE_T;
typedef char CHAR;
// HANDLE and HGLOBAL are both plain void pointers here, so the compiler does not notice a memory
// block passed where a file handle is wanted.
typedef void* HANDLE;
typedef void* HGLOBAL;
typedef void* HINSTANCE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;

typedef DWORD SECURITY_INFORMATION, *PSECURITY_INFORMATION;
// Opaque to callers, who learn its size from GetFileSecurityA. The Linux code copies it in and out
// with memcpy, so the buffer needs no particular alignment.
typedef void* PSECURITY_DESCRIPTOR;

/* Only Offset and OffsetHigh are read (by LockFileEx and UnlockFileEx); the
 * rest is there for the layout. */
typedef struct _OVERLAPPED {
  uintptr_t Internal;
  uintptr_t InternalHigh;
  // The low and high halves of a 64-bit byte offset: Offset 0 with OffsetHigh 1 is byte
  // 4294967296.
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// A 64-bit count of 100-nanosecond steps since 1601, split in two. The structure is aligned only
// to 4 bytes, so join the halves by shifting rather than by casting its address to a 64-bit
// pointer.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  // The high half of the size comes first, so the pair is not a little-endian 64-bit integer in
  // memory. The file index below has the same order.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  // On Linux this has to be a descriptor in the form GetFileSecurityA writes, since ApplySecurity
  // reads it as one.
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OSVERSIONINFOA {
  // The caller sets this before calling GetVersionExA. The layer accepts 148 (five DWORDs and 128
  // characters) or 156, for the extended form with 8 more bytes, and fails on any other value
  // without filling anything in.
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

#define TRUE 1
#define FALSE 0
// Counts the terminating null. GetTempFileNameA allows a directory of 260 - 14 = 246 characters; a
// separator, three of prefix, four hex digits and ".tmp" bring that to 258, or 259 with the null.
#define MAX_PATH 260

// All bits set, not null, so a failed CreateFileA has to be tested against this value; a null
// check would take the failure for a handle.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

/* A bitmap's headers (wingdi.h on Windows): a BMP file begins with a
 * BITMAPFILEHEADER, packed to 2 bytes as Windows packs it, and a DIB block
 * with a BITMAPINFOHEADER. */
#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
  WORD bfType;
  // Lies at byte 2 only because of the packing. With natural alignment it would move to byte 4 and
  // the header would grow from 14 bytes to 16.
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
} BITMAPFILEHEADER, *LPBITMAPFILEHEADER, *PBITMAPFILEHEADER;
#pragma pack(pop)

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // Signed because the sign carries the row order: a positive height means the bottom row is
  // stored first, a negative one the top row. Take the absolute value before computing sizes.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  // Zero does not mean an empty palette: for 1, 4 and 8 bits per pixel it stands for the full
  // table, such as 256 entries at 8 bits.
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER, *PBITMAPINFOHEADER;

/* biCompression. */
#define BI_RGB 0L

/* GlobalAlloc flags. */
#define GMEM_FIXED 0x0000u
// With this flag the handle is not the data's address, which comes from GlobalLock. GMEM_FIXED is
// 0, so it cannot be tested with a bitwise and; test for this bit being clear.
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

/* CreateFileA. */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
// The five dispositions are alternatives, not flags: CREATE_NEW | CREATE_ALWAYS would be 3, which
// is OPEN_EXISTING.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

/* LockFileEx. */
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
// Without this bit the lock is a shared one, and without LOCKFILE_FAIL_IMMEDIATELY the call waits
// for it.
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u

/* GetFileType. */
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u

/* GetFinalPathNameByHandleA. */
#define FILE_NAME_NORMALIZED 0x0u
#define VOLUME_NAME_DOS 0x0u

/* MoveFileExA. */
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

/* ReplaceFileA. */
#define REPLACEFILE_IGNORE_MERGE_ERRORS 0x00000002u
#define REPLACEFILE_IGNORE_ACL_ERRORS 0x00000004u

/* GetFileSecurityA and SetFileSecurityA. */
#define OWNER_SECURITY_INFORMATION 0x00000001u
#define GROUP_SECURITY_INFORMATION 0x00000002u
// Owner, group and DACL together make 7, the mask security.cc applies to a request. Other bits are
// dropped there, except SACL_SECURITY_INFORMATION, which makes both calls fail.
#define DACL_SECURITY_INFORMATION 0x00000004u
#define SACL_SECURITY_INFORMATION 0x00000008u

/* GetVersionExA. */
#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
// What the layer's GetVersionExA reports. The fault injector can put another of these values in
// its place for a test.
#define VER_PLATFORM_WIN32_NT 2u

/* DllMain notifications. */
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

/* System error codes. */
#define ERROR_SUCCESS 0u
#define NO_ERROR 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_NOT_SAME_DEVICE 17u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_NOT_SUPPORTED 50u
// GetTempFileNameA gives this once it has tried all 65535 numbers and found each name taken.
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_DISK_FULL 112u
// GetFileSecurityA fails with this after storing the needed length, so a first call with a null
// buffer is the way to ask for the size.
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_NOT_LOCKED 158u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DIRECTORY 267u
#define ERROR_NOACCESS 998u
#define ERROR_UNABLE_TO_REMOVE_REPLACED 1175u
#define ERROR_UNABLE_TO_MOVE_REPLACEMENT 1176u
#define ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 1177u
// ApplySecurity and SetFileSecurityA turn EPERM from the change of owner or group into this code
// or the next; other errno values go through the general mapping.
#define ERROR_INVALID_OWNER 1307u
#define ERROR_INVALID_PRIMARY_GROUP 1308u
#define ERROR_PRIVILEGE_NOT_HELD 1314u
#define ERROR_INVALID_SECURITY_DESCR 1338u
#define ERROR_CANT_RESOLVE_FILENAME 1921u

#ifdef __cplusplus
extern "C" {
#endif

/* Global memory blocks. */
WIN32_LAYER_API HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
WIN32_LAYER_API LPVOID WINAPI GlobalLock(HGLOBAL hMem);
// FALSE is not always a failure: when the last lock is released Windows also returns FALSE, with
// NO_ERROR as the last error.
WIN32_LAYER_API BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
// Success is null and failure is the handle itself, the reverse of GlobalAlloc.
WIN32_LAYER_API HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
WIN32_LAYER_API SIZE_T WINAPI GlobalSize(HGLOBAL hMem);

/* Files. */
WIN32_LAYER_API HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess,
                                          DWORD dwShareMode,
                                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                          HANDLE hTemplateFile);
WIN32_LAYER_API BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
// At the end of a file this succeeds with a count of 0, so a loop has to look at the count as well
// as the result.
WIN32_LAYER_API BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
WIN32_LAYER_API BOOL WINAPI FlushFileBuffers(HANDLE hFile);
WIN32_LAYER_API BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved,
                                       DWORD nNumberOfBytesToLockLow,
                                       DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);
WIN32_LAYER_API BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved,
                                         DWORD nNumberOfBytesToUnlockLow,
                                         DWORD nNumberOfBytesToUnlockHigh,
                                         LPOVERLAPPED lpOverlapped);
WIN32_LAYER_API BOOL WINAPI
GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
WIN32_LAYER_API DWORD WINAPI GetFileType(HANDLE hFile);
// On success the length excludes the null; when the buffer is too small it is the size needed,
// null included. A result of cchFilePath or more therefore means nothing usable was written.
WIN32_LAYER_API DWORD WINAPI GetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath,
                                                       DWORD cchFilePath, DWORD dwFlags);
WIN32_LAYER_API BOOL WINAPI CloseHandle(HANDLE hObject);
WIN32_LAYER_API BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
WIN32_LAYER_API BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);
WIN32_LAYER_API BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
WIN32_LAYER_API BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName,
                                        DWORD dwFlags);
WIN32_LAYER_API BOOL WINAPI ReplaceFileA(LPCSTR lpReplacedFileName, LPCSTR lpReplacementFileName,
                                         LPCSTR lpBackupFileName, DWORD dwReplaceFlags,
                                         LPVOID lpExclude, LPVOID lpReserved);
WIN32_LAYER_API BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName,
                                      BOOL bFailIfExists);
// A uUnique whose low 16 bits are not all zero only builds the name and creates no file. Zero
// creates an empty file, which the caller then has to delete. lpTempFileName needs room for
// MAX_PATH characters.
WIN32_LAYER_API UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                                             LPSTR lpTempFileName);

/* File security (advapi32 on Windows). On Linux a descriptor holds the
 * owner, the group and, as its DACL, the permission bits. */
WIN32_LAYER_API BOOL WINAPI GetFileSecurityA(LPCSTR lpFileName,
                                             SECURITY_INFORMATION RequestedInformation,
                                             PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                             DWORD nLength, LPDWORD lpnLengthNeeded);
// Carries no length, so the buffer must hold a whole descriptor, and the parts asked for must be
// among those it was read with.
WIN32_LAYER_API BOOL WINAPI SetFileSecurityA(LPCSTR lpFileName,
                                             SECURITY_INFORMATION SecurityInformation,
                                             PSECURITY_DESCRIPTOR pSecurityDescriptor);

/* Errors, version, strings. */
WIN32_LAYER_API DWORD WINAPI GetLastError(void);
WIN32_LAYER_API void WINAPI SetLastError(DWORD dwErrCode);
WIN32_LAYER_API BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
WIN32_LAYER_API void WINAPI Sleep(DWORD dwMilliseconds);
// Takes no buffer size: lpString1 must have room for the string and its null. The layer's version
// allows the two to overlap.
WIN32_LAYER_API LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);

/* Shell path functions (shlwapi). */
WIN32_LAYER_API BOOL WINAPI PathRemoveFileSpecA(LPSTR pszPath);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

/* The bitmap headers have Windows' layout on every platform, so that a host
 * that fills them fills the bytes a BMP file and a DIB block hold. */
#if defined(__cplusplus)
#define VAVEDAD_WIN32_LAYOUT(condition, what) static_assert(condition, what)
#else
// C11 spells the check differently, and this header is also meant for C hosts.
#define VAVEDAD_WIN32_LAYOUT(condition, what) _Static_assert(condition, what)
#endif
VAVEDAD_WIN32_LAYOUT(sizeof(BITMAPFILEHEADER) == 14, "BITMAPFILEHEADER is 14 bytes");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPFILEHEADER, bfSize) == 2, "bfSize at byte 2");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPFILEHEADER, bfReserved1) == 6, "bfReserved1 at byte 6");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPFILEHEADER, bfReserved2) == 8, "bfReserved2 at byte 8");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPFILEHEADER, bfOffBits) == 10, "bfOffBits at byte 10");
// Needs no packing: the two WORDs at 12 and 14 fill one 4-byte slot, so every later DWORD falls on
// a multiple of 4 and the last ends at 36 + 4 = 40.
VAVEDAD_WIN32_LAYOUT(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPINFOHEADER, biWidth) == 4, "biWidth at byte 4");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPINFOHEADER, biHeight) == 8, "biHeight at byte 8");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPINFOHEADER, biPlanes) == 12, "biPlanes at byte 12");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPINFOHEADER, biBitCount) == 14, "biBitCount at byte 14");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPINFOHEADER, biCompression) == 16, "biCompression at 16");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPINFOHEADER, biSizeImage) == 20, "biSizeImage at byte 20");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == 24, "biXPelsPerMeter at 24");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPINFOHEADER, biYPelsPerMeter) == 28, "biYPelsPerMeter at 28");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPINFOHEADER, biClrUsed) == 32, "biClrUsed at byte 32");
VAVEDAD_WIN32_LAYOUT(offsetof(BITMAPINFOHEADER, biClrImportant) == 36, "biClrImportant at 36");
#undef VAVEDAD_WIN32_LAYOUT

#endif /* VAVEDAD_PLATFORM_WIN32_H */
