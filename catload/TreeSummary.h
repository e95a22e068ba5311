// What an index tree holds, counted before an import: the total for the
// progress display and, per index date, the records a complete load stores.
#pragma once

#include <map>
#include <string>

struct TreeSummary {
  long long dayFiles = 0;
  long long records = 0;
  // Several day index files may share an index date; their records add up.
  std::map<std::string, long long> recordsByDate;
  // Records of each day index file, by month name + "/" + file name.
  std::map<std::string, long long> recordsByFile;
};

// The index date of a day index file of a month: the month name and the
// first two characters of the file name.
std::string indexDateOf(const std::string &month, const std::string &fileName);

// Walks the tree as the import does. A folder or day index file that cannot
// be read, or a damaged one, counts with no records; the import reports it.
TreeSummary summarizeTree(const std::string &indexDir);
