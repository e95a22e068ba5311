// recpeek's argument and record handling: the input holds the offset text,
// a line end, the length text, a line end, then the record file.
#include <cstdio>
#include <cstring>
#include <string>

#include "MemFile.h"
#include "RecordDump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  static MemFile file;
  static std::FILE *sink = std::fopen("/dev/null", "w");
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string::npos ? std::string::npos : text.find('\n', first + 1);
  if (second == std::string::npos)
    return 0;
  const std::string offsetText = text.substr(0, first);
  const std::string lengthText = text.substr(first + 1, second - first - 1);
  long long offset = 0, length = 0;
  if (!parseNumber(offsetText.c_str(), offset) || !parseNumber(lengthText.c_str(), length))
    return 0;
  // Keep each run short: at most a few thousand records.
  if (length > 1 << 20)
    length = 1 << 20;
  const std::string &path = file.write(data + second + 1, size - second - 1);
  std::FILE *input = std::fopen(path.c_str(), "rb");
  dumpRecords(input, offset, length, sink);
  if (input)
    std::fclose(input);
  return 0;
}
