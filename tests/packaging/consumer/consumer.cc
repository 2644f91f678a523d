// A host built against the installed package: it fills a BITMAPINFOHEADER,
// allocates a DIB block with the layer's GlobalAlloc and writes it with
// SaveBMP.
#include <cstdio>
#include <cstring>

#include <vavedad/vavedad.h>
#include <vavedad/win32/win32.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  BITMAPINFOHEADER header = {};
  header.biSize = sizeof header;
  header.biWidth = 4;
  header.biHeight = 2;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  HGLOBAL block = GlobalAlloc(GHND, sizeof header + 12 * 2);
  std::memcpy(GlobalLock(block), &header, sizeof header);
  GlobalUnlock(block);
  CFileExporter exporter;
  exporter.SaveBMP(argv[1], 0, 0, block, 72, 0);
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 1;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fclose(f);
  return size == 54 + 24 ? 0 : 1;
}
