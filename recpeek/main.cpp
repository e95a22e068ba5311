// recpeek: shows a stretch of a file of 136-byte EBCDIC records as text,
// one record per line, converted to ASCII, unprintable bytes as full stops.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "codepage.h"

namespace {

constexpr std::size_t recordSize = 136;
// Records are read and written in batches; each is still converted on its own.
constexpr std::size_t recordsPerBatch = 2048;

struct PrintableTable {
  char shown[256];
  PrintableTable()
  {
    for (int c = 0; c < 256; ++c)
      shown[c] = (c >= 0x20 && c <= 0x7e) ? static_cast<char>(c) : '.';
  }
};

// strtoll's reading of a decimal argument; false when it has no digits or
// does not fit in 64 bits.
bool parseNumber(const char *text, long long &value)
{
  char *end = nullptr;
  errno = 0;
  value = std::strtoll(text, &end, 10);
  return end != text && errno != ERANGE;
}

// Converts one record in place and appends it as a line of 136 characters.
char *outputLine(char *record, char *line, const PrintableTable &table)
{
  toAscii(record, static_cast<int>(recordSize));
  for (std::size_t i = 0; i < recordSize; ++i)
    line[i] = table.shown[static_cast<unsigned char>(record[i])];
  line[recordSize] = '\n';
  return line + recordSize + 1;
}

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};

} // namespace

int main(int argc, char *argv[])
{
  if (argc < 3) {
    std::cout << "command = recpeek <input file> <start offset> [length]" << std::endl;
    return -1;
  }
  long long length = INT64_MAX;
  if (argc == 4 && !parseNumber(argv[3], length)) {
    std::cout << "Invalid length: " << argv[3] << std::endl;
    return -1;
  }
  long long offset = 0;
  if (!parseNumber(argv[2], offset)) {
    std::cout << "Invalid start offset: " << argv[2] << std::endl;
    return -1;
  }

  std::unique_ptr<FILE, FileCloser> input(std::fopen(argv[1], "rb"));
  if (!input || offset < 0 || fseeko(input.get(), offset, SEEK_SET) != 0)
    return 0;

  // Lines to print: `length` rounded up to whole records.
  long long linesLeft = length <= 0 ? 0 : (length - 1) / static_cast<long long>(recordSize) + 1;
  const PrintableTable table;
  std::unique_ptr<char[]> batch(new char[recordSize * recordsPerBatch]);
  std::unique_ptr<char[]> lines(new char[(recordSize + 1) * recordsPerBatch]);

  while (linesLeft > 0) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<long long>(linesLeft, recordsPerBatch)) * recordSize;
    const std::size_t got = std::fread(batch.get(), 1, wanted, input.get());
    if (got == 0)
      break;
    const std::size_t pieces = (got + recordSize - 1) / recordSize;
    // A short last piece is padded with zero bytes, never with an older record.
    std::memset(batch.get() + got, 0, pieces * recordSize - got);
    char *line = lines.get();
    for (std::size_t i = 0; i < pieces; ++i)
      line = outputLine(batch.get() + i * recordSize, line, table);
    std::fwrite(lines.get(), 1, static_cast<std::size_t>(line - lines.get()), stdout);
    linesLeft -= static_cast<long long>(pieces);
    if (got < wanted)
      break;
  }
  std::fflush(stdout);
  return 0;
}
