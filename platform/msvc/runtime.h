// The little of a C++ runtime that the MSVC-ABI modules need of their own.
// They link with no compiler runtime library (there is none with this ABI
// here), so each module carries this: the C++ initialisers run from its
// entry point, nothrow operator new and delete on the process heap, and the
// symbols the compiler expects a runtime to define. Not provided for: static
// objects with destructors (they would need atexit, so they fail to link),
// thread-safe local statics, and the throwing operator new.
#ifndef VAVEDAD_MSVC_RUNTIME_H
#define VAVEDAD_MSVC_RUNTIME_H

namespace vavedad_msvc {

// Runs the module's C++ dynamic initialisers (the .CRT$XCU entries), once,
// in link order. Without this the call table's defaults, whose addresses
// are not constants with this ABI, would stay null.
void RunInitializers();

}  // namespace vavedad_msvc

#endif  // VAVEDAD_MSVC_RUNTIME_H
