// A double of the picture library, linked in the real one's place with the
// same class symbols, so that vavedad's code links against it exactly as it
// links against ridariv. It records the objects made and the calls made of
// them, and answers as a test sets it up: PrepareDIB allocates, fails or
// throws; ConvFile returns a chosen result or throws.
#ifndef VAVEDAD_TESTING_DOUBLES_PICTURE_LIBRARY_DOUBLE_H
#define VAVEDAD_TESTING_DOUBLES_PICTURE_LIBRARY_DOUBLE_H

#include <cstddef>
#include <vector>

namespace picture_library_double {

// What PrepareDIB does.
enum class Prepare { kAllocate, kFail, kThrow };

struct ConvFileCall {
  const void* object;
  char* source;
  char* dest;
  int conversion;
  int args[4];
};

struct Record {
  std::vector<const void*> constructed;
  std::vector<const void*> destroyed;
  int prepare_dib_calls = 0;
  std::vector<ConvFileCall> conv_file_calls;
};

// What PrepareDIB and ConvFile throw when told to: PrepareDIB Failure{0},
// ConvFile Failure{id}.
struct Failure {
  int id;
};

// Forgets everything recorded; PrepareDIB will allocate and ConvFile return
// `conv_file_result`.
void Reset(int conv_file_result = 0);

void PrepareDIBWill(Prepare what);

// ConvFile will throw Failure{id} instead of returning.
void ThrowFromConvFile(int id);

// A copy of the record, taken under its lock (objects may be made on
// several threads at once).
Record Recorded();

// Blocks alive now. On Linux, every block of the platform layer. Windows
// keeps no such count, so there it is the blocks that PrepareDIB made since
// Reset and that are still alive: a test that holds no block of its own when
// it asks sees the scaled copies that were not released.
std::size_t LiveBlocks();

}  // namespace picture_library_double

#endif  // VAVEDAD_TESTING_DOUBLES_PICTURE_LIBRARY_DOUBLE_H
