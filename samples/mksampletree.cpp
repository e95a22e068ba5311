// Writes a sample index tree for the demo and the benchmarks:
//   mksampletree <index dir> [months [days per month [records per day]]]
// Months start at 202101, days at 01; every record has three references,
// and every other record names a page file of a few offsets.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "index_fixture.h"

int main(int argc, char *argv[])
{
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: mksampletree <index dir> [months [days [records]]]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int months = argc > 2 ? std::atoi(argv[2]) : 2;
  const int days = argc > 3 ? std::atoi(argv[3]) : 3;
  const int records = argc > 4 ? std::atoi(argv[4]) : 4;
  const fixture::IndexHeader header{'M', 1.0f, 3, 20};

  for (int m = 0; m < months; ++m) {
    char month[16];
    std::snprintf(month, sizeof month, "%04d%02d", 2021 + m / 12, 1 + m % 12);
    for (int d = 1; d <= days; ++d) {
      char day[16];
      std::snprintf(day, sizeof day, "%02d", d);
      std::vector<fixture::IndexRecord> dayRecords;
      for (int r = 0; r < records; ++r) {
        fixture::IndexRecord record;
        const std::string serial = std::string(month) + day + "-" + std::to_string(r);
        record.pages = static_cast<std::uint16_t>(1 + r % 7);
        record.volume = static_cast<std::int16_t>(1 + m);
        record.fileNo = static_cast<std::int16_t>(d);
        record.ofst = static_cast<std::uint32_t>(r) * 4096u;
        record.lastOfst = record.ofst + 4095u;
        record.recLen = 136;
        record.refs = {"INV" + serial, "CUST" + std::to_string(1000 + r % 97), "O'Neil"};
        if (r % 2 == 0) {
          record.pageFileName = "P" + std::to_string(r) + ".pg";
          std::vector<std::int32_t> offsets;
          for (int p = 0; p < record.pages; ++p)
            offsets.push_back(p * 1024);
          fixture::writePageFile(root, month, day, record.pageFileName, offsets);
        }
        dayRecords.push_back(record);
      }
      fixture::writeDayIndex(root, month, std::string(day) + ".idx", header, dayRecords);
    }
  }
  return 0;
}
