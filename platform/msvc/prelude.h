/* Force-included first in every translation unit of the MSVC-ABI build
 * (clang in MSVC mode, on mingw-w64's headers and libstdc++'s header-only
 * parts). Each line settles one assumption those headers make about their
 * own compiler.
 */
#ifndef VAVEDAD_MSVC_PRELUDE_H
#define VAVEDAD_MSVC_PRELUDE_H

/* mingw-w64's headers pick the architecture by the macros GCC defines. */
#if defined(_M_IX86) && !defined(_X86_)
#define _X86_ 1
#endif
#if defined(_M_X64) && !defined(_AMD64_)
#define _AMD64_ 1
#endif

/* With __GNUC__ defined (-fgnuc-version), _mingw.h takes __declspec for
 * supported only if it is a macro, as it is with GCC; otherwise it leaves
 * __MINGW_IMPORT undefined, which time.h needs. Here it is a keyword, so a
 * macro naming itself changes nothing else. */
#ifndef __declspec
#define __declspec __declspec
#endif

/* The C runtime is msvcrt.dll itself: mingw-w64's own printf family, which
 * it otherwise picks for C++11, lives in a static library not linked here.
 * (libstdc++'s headers set it again, so a module that prints includes
 * <stdio.h> before them.) */
#ifndef __USE_MINGW_ANSI_STDIO
#define __USE_MINGW_ANSI_STDIO 0
#endif

/* mingw's inline helpers (math.h, stdio.h, ...) would otherwise be emitted
 * as out-of-line definitions in every object that includes them. */
#define __CRT__NO_INLINE 1

/* What GCC predefines where __int128 exists; libstdc++'s type traits expect
 * it. */
#if defined(__SIZEOF_INT128__) && !defined(__GLIBCXX_TYPE_INT_N_0)
#define __GLIBCXX_TYPE_INT_N_0 __int128
#define __GLIBCXX_BITSIZE_INT_N_0 128
#endif

#endif /* VAVEDAD_MSVC_PRELUDE_H */
