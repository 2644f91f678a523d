// One AddPDF in a process of its own, for the whole-process times of
// add_pdf_bench beside pdfunite's and qpdf's:
//
//   add_pdf_once SOURCE TARGET
//
// Exits 0 when the target holds the merge. With --peak it runs another
// program instead and writes that program's peak resident memory, in KiB,
// to PEAK_FILE:
//
//   add_pdf_once --peak PEAK_FILE PROGRAM ARGUMENTS...
//
// (A process's peak as wait4 reports it counts the memory of the process
// that started it, and the benchmark's own is large: this one is small.)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "vavedad/vavedad.h"

namespace {

int Peak(const char* peak_file, char** argv) {
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  FILE* out = std::fopen(peak_file, "w");
  if (!out) return 1;
  std::fprintf(out, "%ld\n", usage.ru_maxrss);
  if (std::fclose(out) != 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--peak") == 0) return Peak(argv[2], argv + 3);
  if (argc != 3) return 2;
  CFileExporter exporter;
  return exporter.AddPDF(argv[1], argv[2]) == VAVEDAD_ADDPDF_OK ? 0 : 1;
}
