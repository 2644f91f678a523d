// What the operations' results mean, in words: the name of each code and a
// sentence a user can act on.
#ifndef VAVEDAD_TOOLS_VAVEDAD_RESULT_WORDS_H
#define VAVEDAD_TOOLS_VAVEDAD_RESULT_WORDS_H

#include <string>

namespace tool {

struct ResultWords {
  std::string name;     // "RIDARIV_E_FORMAT", or "" for a code nobody names
  std::string meaning;  // "the source is not a supported image, or it is damaged"
};

// EncodeJPEG_Main's result: the picture library's ConvFile code.
ResultWords JpegResultWords(long result);

// AddPDF's result: its own codes, the PDF library's, or a Win32 error code.
ResultWords MergeResultWords(int result);

// "CODE NAME (meaning)", the way the tool prints a result.
std::string Describe(long long code, const ResultWords& words);

}  // namespace tool

#endif  // VAVEDAD_TOOLS_VAVEDAD_RESULT_WORDS_H
