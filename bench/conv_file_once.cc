// One ConvFile in a process of its own, for the whole-process times of
// conv_file_bench beside cjpeg's:
//
//   conv_file_once SOURCE DEST [THREADS [FLAGS]]
//
// at quality 90, 4:2:0, the source's resolution; THREADS as
// ridariv::SetEncodeThreads takes them (0, the default: every core the
// process may run on). Exits 0 when the JPEG is written.
#include <cstdlib>

#include "ridariv/encode/worker_pool.h"
#include "ridariv/ridariv.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return 2;
  if (argc > 3) ridariv::SetEncodeThreads(std::atoi(argv[3]));
  const int flags = argc > 4 ? std::atoi(argv[4]) : 0;
  CPictureLibrary library;
  const int rc = library.ConvFile(argv[1], argv[2], RIDARIV_CONVERT_JPEG, 0,
                                  RIDARIV_SUBSAMPLING_420, flags, 90);
  return rc == RIDARIV_OK ? 0 : 1;
}
