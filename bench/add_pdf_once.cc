// One AddPDF in a process of its own, for the whole-process times of
// add_pdf_bench beside pdfunite's and qpdf's:
//
//   add_pdf_once SOURCE TARGET
//
// Exits 0 when the target holds the merge.
#include "vavedad/vavedad.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  CFileExporter exporter;
  return exporter.AddPDF(argv[1], argv[2]) == VAVEDAD_ADDPDF_OK ? 0 : 1;
}
