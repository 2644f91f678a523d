/*
 * Implements CPictureLibrary so that its constructor, destructor and ConvFile write to one shared
 * state, which Recorded exposes. A test calls Reset first, then ThrowFromConvFile if wanted,
 * because Reset replaces the whole state.
 */
#include "jpeg/picture_library_double.h"

#include "ridariv/ridariv.h"

namespace picture_library_double {
namespace {

struct State {
  Record record;
  int result = 0;
  bool throws = false;
  int throw_id = 0;
};

// Built on first use, so it is ready whichever function is called first.
State& state() {
  static State s;
  return s;
}

}  // namespace

void Reset(int result) {
  state() = State{};
  state().result = result;
}

void ThrowFromConvFile(int id) {
  state().throws = true;
  state().throw_id = id;
}

const Record& Recorded() { return state().record; }

}  // namespace picture_library_double

using picture_library_double::state;

CPictureLibrary::CPictureLibrary() { state().record.constructed.push_back(this); }

CPictureLibrary::~CPictureLibrary() { state().record.destroyed.push_back(this); }

void* CPictureLibrary::PrepareDIB(int, int) { return nullptr; }

int CPictureLibrary::ConvFile(char* sourceFile, char* destFile, int conversion, int dpi,
                              int subsampling, int flags, int quality) {
  // Recording precedes the throw, so a failing call is still listed.
  state().record.conv_file_calls.push_back(
      {this, sourceFile, destFile, conversion, {dpi, subsampling, flags, quality}});
  if (state().throws) throw picture_library_double::Failure{state().throw_id};
  return state().result;
}
