#include "RecordDump.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codepage.h"

namespace {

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

// Converts one record in place and appends it as a line of 136 characters.
char *outputLine(char *record, char *line, const PrintableTable &table)
{
  toAscii(record, static_cast<int>(recordSize));
  for (std::size_t i = 0; i < recordSize; ++i)
    line[i] = table.shown[static_cast<unsigned char>(record[i])];
  line[recordSize] = '\n';
  return line + recordSize + 1;
}

} // namespace

bool parseNumber(const char *text, long long &value)
{
  char *end = nullptr;
  errno = 0;
  value = std::strtoll(text, &end, 10);
  return end != text && errno != ERANGE;
}

bool dumpRecords(std::FILE *input, long long offset, long long length, std::FILE *output)
{
  if (!input || offset < 0 || fseeko(input, offset, SEEK_SET) != 0)
    return true;

  // Lines to print: `length` rounded up to whole records.
  long long linesLeft = length <= 0 ? 0 : (length - 1) / static_cast<long long>(recordSize) + 1;
  static const PrintableTable table;
  std::unique_ptr<char[]> batch(new char[recordSize * recordsPerBatch]);
  std::unique_ptr<char[]> lines(new char[(recordSize + 1) * recordsPerBatch]);

  while (linesLeft > 0) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<long long>(linesLeft, recordsPerBatch)) * recordSize;
    const std::size_t got = std::fread(batch.get(), 1, wanted, input);
    if (got == 0)
      break;
    const std::size_t pieces = (got + recordSize - 1) / recordSize;
    // A short last piece is padded with zero bytes, never with an older record.
    std::memset(batch.get() + got, 0, pieces * recordSize - got);
    char *line = lines.get();
    for (std::size_t i = 0; i < pieces; ++i)
      line = outputLine(batch.get() + i * recordSize, line, table);
    std::fwrite(lines.get(), 1, static_cast<std::size_t>(line - lines.get()), output);
    linesLeft -= static_cast<long long>(pieces);
    if (got < wanted)
      break;
  }
  return !std::ferror(input);
}
