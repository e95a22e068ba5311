// Builds day index files and index trees byte by byte from plain values, so
// each test states its case as data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct IndexHeader {
  char systemId = 'M';
  float ver = 1.0f;
  std::int16_t noRefs = 0;
  std::int16_t reflen = 0;
};

struct IndexRecord {
  std::uint16_t pages = 0;
  std::int16_t volume = 0;
  std::int16_t fileNo = 0;
  std::uint32_t ofst = 0;
  std::uint32_t lastOfst = 0;
  std::int16_t recLen = 0;
  std::vector<std::string> refs;   // each written into a reflen-wide field, NUL-padded
  std::string reserved;            // up to 15 bytes, NUL-padded
  std::int16_t printed = 0;
  std::string pageFileName;        // up to 21 raw bytes, NUL-padded
};

std::string headerBytes(const IndexHeader &header);
std::string recordBytes(const IndexHeader &header, const IndexRecord &record);
std::string indexFileBytes(const IndexHeader &header, const std::vector<IndexRecord> &records);

// A page file: the offsets as little-endian 32-bit values, nothing else.
std::string pageFileBytes(const std::vector<std::int32_t> &offsets);

void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);
void makeDirs(const std::string &path);

// Writes root/month/dayFile and returns its path.
std::string writeDayIndex(const std::string &root, const std::string &month, const std::string &dayFile,
                          const IndexHeader &header, const std::vector<IndexRecord> &records);
// Writes day `day` of a tree of day files that hold no records, 25 to a
// month: month firstMonth + day / 25, file NN.idx with NN = day % 25.
std::string writeEmptyDay(const std::string &root, int firstMonth, int day);
// Writes root/month/day/name (day: the first two characters of the day file name).
std::string writePageFile(const std::string &root, const std::string &month, const std::string &day,
                          const std::string &name, const std::vector<std::int32_t> &offsets);

} // namespace fixture
