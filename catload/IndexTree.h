// Finding the parts of an index tree: month directories and day index files,
// in the order the directory reading hands them out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Every entry of the index directory. Throws "Unable to open: " and the path
// when the directory cannot be read.
std::vector<std::string> getMonths(std::string indexDir);
// The day index files of a month folder; none when the month entry is no
// directory. Throws "Unable to open: " and the path when the folder cannot be read.
std::vector<std::string> getIdxFiles(std::string month);

// A month folder's names, sorted out as getIdxFiles does: the day index files
// (six characters holding ".idx", not hidden) in listing order, and the names
// passed over, sorted: every other name that is not hidden and not the page
// folder of one of the day files (their first two characters).
struct MonthNames {
  std::vector<std::string> dayFiles;
  std::vector<std::string> passedOver;
};
MonthNames listMonth(const std::string &month);

// The note for a month's names passed over, for standard error:
// "not day files, passed over in PATH: 07.IDX, 8.idx" (the first
// passedOverShown names, then how many more); empty when there are none.
std::string passedOverNote(const std::string &month, const std::vector<std::string> &passedOver);
constexpr std::size_t passedOverShown = 20;

// The day index files of a tree and their bytes, from the folders' listings
// and the files' sizes alone (no file is opened): the total of the progress
// display. Folders that cannot be listed count nothing.
struct TreeSize {
  long long dayFiles = 0;
  long long bytes = 0;
};
TreeSize measureTree(const std::string &indexDir);
