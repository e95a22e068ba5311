// What an index tree holds, counted before an import: the total for the
// progress display and, per index date, the records a complete load stores.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <vector>

struct TreeSummary {
  long long dayFiles = 0;
  long long records = 0;
  // Several day index files may share an index date; their records add up.
  std::map<std::string, long long> recordsByDate;
  // Records of each day index file, by month name + "/" + file name.
  std::map<std::string, long long> recordsByFile;

  // The tree in the order the import takes it: each month folder with its
  // day index files, as the folders were listed. A folder that could not be
  // listed keeps what listing it threw, for the import to report in its place.
  struct Month {
    std::string name;
    std::vector<std::string> dayFiles;
    std::exception_ptr unlisted;
  };
  std::vector<Month> months;
  std::exception_ptr unlistedTree;
};

// The index date of a day index file of a month: the month name and the
// first two characters of the file name.
std::string indexDateOf(const std::string &month, const std::string &fileName);

// Walks the tree once, for the count and for the import. A folder or day
// index file that cannot be read, or a damaged one, counts with no records;
// the import reports it.
TreeSummary summarizeTree(const std::string &indexDir);
