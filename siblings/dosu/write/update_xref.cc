/*
 * Turns a map of object positions into the bytes that close a PDF revision, either as a plain
 * table or as a compressed stream, and packs objects into object streams. Both section forms
 * depend on the map's ascending keys: consecutive numbers are grouped into subsections, and the
 * entries follow in the same order. Nothing is written to a file here, so the caller must put the
 * returned text exactly at the `start` it passed in, since that number is repeated after
 * startxref.
 */
#include "dosu/write/update_xref.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

namespace dosu {
namespace {

// Runs of consecutive numbers: (first, count).
std::vector<std::pair<int, int>> Runs(const XrefEntries& entries) {
  // Numbers 3, 4, 7 give (3, 2), (7, 1).
  std::vector<std::pair<int, int>> runs;
  for (auto& entry : entries) {
    if (!runs.empty() && runs.back().first + runs.back().second == entry.first) {
      ++runs.back().second;
    } else {
      runs.emplace_back(entry.first, 1);
    }
  }
  return runs;
}

std::string Index(const XrefEntries& entries) {
  std::string index;
  for (auto& [first, count] : Runs(entries))
    index += std::to_string(first) + " " + std::to_string(count) + " ";
  return index;
}

// Highest byte first, keeping only the low `bytes` bytes: 0x1234 in three gives 00 12 34.
void PutBigEndian(std::string& out, unsigned long long value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string Deflate(const std::string& data) {
  std::string compressed;
  Pl_String sink("deflated", nullptr, compressed);
  Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // The compressor holds output back until it is finished; `compressed` is complete only after
  // this.
  flate.finish();
  return compressed;
}

std::string XrefTable(const XrefEntries& entries, const XrefTrailer& trailer, qpdf_offset_t start) {
  std::string text = "xref\n";
  text.reserve(entries.size() * 20 + 256);
  // "oooooooooo ggggg n \n": ten digits of offset, five of generation.
  char line[20];
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a line of the table, no C string
  std::memcpy(line + 10, " 00000 n \n", 10);
  for (auto& [first, count] : Runs(entries)) {
    text += std::to_string(first) + " " + std::to_string(count) + "\n";
    // A run has no gaps, so stepping the map's iterator stays on its numbers.
    for (auto entry = entries.find(first); count > 0; --count, ++entry) {
      unsigned long long where = static_cast<unsigned long long>(entry->second.where);
      // Filled from the right, with leading zeros: 1234 becomes 0000001234.
      for (int i = 9; i >= 0; --i, where /= 10) line[i] = static_cast<char>('0' + where % 10);
      unsigned generation = static_cast<unsigned>(entry->second.index);
      for (int i = 15; i >= 11; --i, generation /= 10)
        line[i] = static_cast<char>('0' + generation % 10);
      text.append(line, sizeof line);
    }
  }
  return text + "trailer\n<< " + trailer.entries + "/Size " + std::to_string(trailer.size) +
         " /Prev " + std::to_string(trailer.prev) + " >>\nstartxref\n" + std::to_string(start) +
         "\n%%EOF\n";
}

std::string XrefStream(int number, XrefEntries& entries, XrefTrailer trailer, qpdf_offset_t start) {
  // Added before anything is measured, so that the width, the rows and /Index all cover the
  // stream's own entry.
  entries[number] = {false, start, 0};
  if (trailer.size <= number) trailer.size = number + 1;
  // The middle field holds offsets and object stream numbers; the last,
  // generations and indexes, which stay below 2^16.
  qpdf_offset_t widest = 0;
  for (auto& entry : entries) widest = std::max(widest, entry.second.where);
  // The fewest bytes that hold the widest value: 70000 needs 3, which makes rows of 6 bytes.
  int width = 1;
  while (width < 8 && (static_cast<unsigned long long>(widest) >> (8 * width)) != 0) ++width;
  const int row = 1 + width + 2;

  // Each row after the PNG Up predictor: its type (2), then each byte less
  // the one above it.
  std::string rows, previous(static_cast<std::size_t>(row), '\0'), current;
  // Rows carry no object numbers; a reader pairs them with /Index by order alone.
  for (auto& [n, entry] : entries) {
    current.clear();
    current.push_back(entry.in_stream ? '\x02' : '\x01');
    PutBigEndian(current, static_cast<unsigned long long>(entry.where), width);
    PutBigEndian(current, static_cast<unsigned long long>(entry.index), 2);
    rows.push_back('\x02');
    // The first row is taken against zeros. Differences wrap modulo 256: 0x01 below 0x02 is stored
    // as 0xff.
    for (int i = 0; i < row; ++i)
      rows.push_back(static_cast<char>(static_cast<unsigned char>(current[i]) -
                                       static_cast<unsigned char>(previous[i])));
    previous.swap(current);
  }
  // /Columns counts a row without its predictor byte, and /Length the compressed bytes.
  const std::string data = Deflate(rows);
  return std::to_string(number) + " 0 obj\n<< /Type /XRef " + trailer.entries + "/Size " +
         std::to_string(trailer.size) + " /Index [ " + Index(entries) + "] /W [ 1 " +
         std::to_string(width) + " 2 ] /Prev " + std::to_string(trailer.prev) +
         " /Filter /FlateDecode /DecodeParms << /Columns " + std::to_string(row) +
         " /Predictor 12 >> /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
}

std::string ObjectStream(const std::vector<std::pair<int, std::string>>& objects,
                         const std::function<std::string(const std::string&)>& stored) {
  std::string header, body;
  for (auto& [number, value] : objects) {
    // Each offset is taken before its value is appended, and counts from /First. Objects 7 (null)
    // and 9 (42) give the header "7 0 9 5 " and /First 8.
    header += std::to_string(number) + " " + std::to_string(body.size()) + " ";
    body += value;
    body += '\n';
  }
  std::string data = Deflate(header + body);
  // Done before /Length is taken, as `stored` may change the size.
  if (stored) data = stored(data);
  return "<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
         std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
         std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace dosu
