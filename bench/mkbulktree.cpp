// Writes an index tree for the bulk import benchmark:
//   mkbulktree <index dir> <days> <records per day> [first day]
// Days are numbered from `first day` (default 0), 25 to a month from 202101.
// Every record has three 20-byte references (some with quotes, backslashes
// and commas, which the bulk path has to escape); every third record names a
// page file of 1 to 7 offsets, every 1000th of them one of 200.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "index_fixture.h"

int main(int argc, char *argv[])
{
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: mkbulktree <index dir> <days> <records per day> [first day]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int days = std::atoi(argv[2]);
  const int perDay = std::atoi(argv[3]);
  const int firstDay = argc > 4 ? std::atoi(argv[4]) : 0;
  const fixture::IndexHeader header{'M', 1.0f, 3, 20};

  for (int d = firstDay; d < firstDay + days; ++d) {
    char month[16], day[16];
    std::snprintf(month, sizeof month, "%04d%02d", 2021 + d / 25 / 12, 1 + d / 25 % 12);
    std::snprintf(day, sizeof day, "%02d", 1 + d % 25);
    std::string bytes = fixture::headerBytes(header);
    int pageFiles = 0;
    for (int r = 0; r < perDay; ++r) {
      fixture::IndexRecord record;
      record.pages = static_cast<std::uint16_t>(1 + r % 7);
      record.volume = static_cast<std::int16_t>(1 + d % 300);
      record.fileNo = static_cast<std::int16_t>(r % 1000);
      record.ofst = static_cast<std::uint32_t>(r) * 4096u;
      record.lastOfst = record.ofst + 4095u;
      record.recLen = 136;
      record.refs = {"INV" + std::to_string(d) + "-" + std::to_string(r), "CUST" + std::to_string(r % 997),
                     r % 5 == 0 ? "O'Neil\\A,{x}" : "BATCH" + std::to_string(r % 13)};
      if (r % 3 == 0) {
        record.pageFileName = "P" + std::to_string(r) + ".pg";
        const int pages = ++pageFiles % 1000 == 0 ? 200 : record.pages;
        std::vector<std::int32_t> offsets;
        for (int p = 0; p < pages; ++p)
          offsets.push_back(static_cast<std::int32_t>(record.ofst) + p * 512);
        fixture::writePageFile(root, month, day, record.pageFileName, offsets);
      }
      bytes += fixture::recordBytes(header, record);
    }
    fixture::makeDirs(root + "/" + month);
    fixture::writeFile(root + "/" + month + "/" + day + ".idx", bytes);
  }
  return 0;
}
