#include "runtime.h"

#include <windows.h>

#include <cstddef>
#include <new>

// Set by any object that uses floating point; a runtime defines it.
extern "C" int _fltused = 0;

namespace std {
const nothrow_t nothrow{};
}  // namespace std

// Where an exception would leave a noexcept function: the process ends, as
// std::terminate ends it.
extern "C" [[noreturn]] void __std_terminate() { __fastfail(7); }  // FAST_FAIL_FATAL_APP_EXIT

// The vftable that the compiler's type descriptors point to, for thrown and
// caught types. Matching a catch to a throw compares the descriptors' names,
// never this table, so an empty one serves.
extern "C" const void* const vavedad_type_info_vftable[1] __asm__("??_7type_info@@6B@") = {nullptr};

// The allocator of a module without a runtime: the process heap. Only the
// nothrow forms of new exist, so a failed allocation is always a null
// pointer and never an exception.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* pointer) noexcept {
  if (pointer) HeapFree(GetProcessHeap(), 0, pointer);
}
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { operator delete(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }

namespace {

using Initializer = void (*)();

// The linker sorts the .CRT$XC* sections by name and places them together,
// so the compiler's .CRT$XCU entries lie between these two.
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) __attribute__((used)) const Initializer kFirst = nullptr;
__declspec(allocate(".CRT$XCZ")) __attribute__((used)) const Initializer kLast = nullptr;

}  // namespace

namespace vavedad_msvc {

void RunInitializers() {
  // Read through a volatile pointer: the entries lie outside both objects.
  for (const Initializer* entry = &kFirst + 1; entry < &kLast; ++entry) {
    Initializer initializer = *static_cast<const volatile Initializer*>(entry);
    if (initializer) initializer();
  }
}

}  // namespace vavedad_msvc
