// One record of a day index file as the walk hands it out: the index
// record's fields, the page file it names and that file's page offsets.
// The walk knows no database; the writers show these fields to the database
// library where they meet it (RecordFields.h).
#pragma once

#include <string>
#include <vector>

struct DayRecord {
  int pages = 0;
  int volume = 0;
  int fileNo = 0;
  int ofst = 0;
  int lastOfst = 0;
  int recLen = 0;
  std::vector<std::string> refs;
  std::string pageFileName; // empty when the record names none
  std::vector<int> pageOffsets; // of its page file, maybe none
  bool hasPageFile() const { return !pageFileName.empty(); }
};
