// A stand-in for the picture library, built as a shared library with the
// same class symbols as the real one, so that vavedad's code links against
// it exactly as it links against ridariv. It records what it is asked and
// answers as a test sets it up.
#ifndef VAVEDAD_TESTS_JPEG_PICTURE_LIBRARY_DOUBLE_H
#define VAVEDAD_TESTS_JPEG_PICTURE_LIBRARY_DOUBLE_H

#include <vector>

#if defined(_WIN32)
#if defined(PICTURE_LIBRARY_DOUBLE_BUILDING)
#define DOUBLE_API __declspec(dllexport)
#else
#define DOUBLE_API __declspec(dllimport)
#endif
#else
#define DOUBLE_API __attribute__((visibility("default")))
#endif

namespace picture_library_double {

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
  std::vector<ConvFileCall> conv_file_calls;
};

// What ConvFile throws when told to.
struct DOUBLE_API Failure {
  int id;
};

// Forgets everything recorded; ConvFile will return `result`.
DOUBLE_API void Reset(int result);

// ConvFile will throw Failure{id} instead of returning.
DOUBLE_API void ThrowFromConvFile(int id);

DOUBLE_API const Record& Recorded();

}  // namespace picture_library_double

#endif  // VAVEDAD_TESTS_JPEG_PICTURE_LIBRARY_DOUBLE_H
