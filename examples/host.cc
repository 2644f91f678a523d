#include <vavedad/vavedad.h>
#include <vavedad/win32/win32.h>  // GlobalAlloc and the Win32 types; <windows.h> on Windows

#include <cstring>

int main() {
  BITMAPINFOHEADER header = {sizeof header, 640, 480, 1, 24, BI_RGB, 0, 0, 0, 0, 0};  // bottom-up
  HGLOBAL dib = GlobalAlloc(GHND, sizeof header + SIZE_T{640} * 3 * 480);  // zero-filled: black
  std::memcpy(GlobalLock(dib), &header, sizeof header);
  GlobalUnlock(dib);
  char bmp[] = "out.bmp", jpg[] = "out.jpg", extra[] = "extra.pdf", doc[] = "doc.pdf";
  CFileExporter exporter;
  exporter.SaveBMP(bmp, 320, 320, dib, 300, 0);  // fit into 320 x 320, 300 dpi; block handed over
  long jpeg = exporter.EncodeJPEG_Main(bmp, jpg, 90, 0, VAVEDAD_JPEG_SUBSAMPLING_420, 0);
  int merged = exporter.AddPDF(extra, doc);  // doc.pdf: extra.pdf's pages, then its own
  return jpeg == 0 && merged == VAVEDAD_ADDPDF_OK ? 0 : 1;
}
