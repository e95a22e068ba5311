// Writes one day index file of many records for the listing benchmark:
//   mkbigindex <file> <records>
// Three 20-byte references per record; every other record names a page file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "index_fixture.h"

int main(int argc, char *argv[])
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkbigindex <file> <records>\n");
    return 2;
  }
  const long records = std::atol(argv[2]);
  const fixture::IndexHeader header{'M', 1.0f, 3, 20};
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << fixture::headerBytes(header);
  for (long r = 0; r < records; ++r) {
    fixture::IndexRecord record;
    record.pages = static_cast<std::uint16_t>(1 + r % 50);
    record.volume = static_cast<std::int16_t>(r % 300);
    record.fileNo = static_cast<std::int16_t>(r % 1000);
    record.ofst = static_cast<std::uint32_t>(r) * 4096u;
    record.lastOfst = record.ofst + 4095u;
    record.recLen = 136;
    record.refs = {"INVOICE-" + std::to_string(r), "CUSTOMER-" + std::to_string(r % 997), "BATCH"};
    record.printed = static_cast<std::int16_t>(r % 2);
    if (r % 2 == 0)
      record.pageFileName = "P" + std::to_string(r) + ".pg";
    out << fixture::recordBytes(header, record);
  }
  return out ? 0 : 1;
}
