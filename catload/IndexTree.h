// Finding the parts of an index tree: month directories and day index files,
// in the order the directory reading hands them out.
#pragma once

#include <string>
#include <vector>

// Every entry of the index directory. Throws "Unable to open: " and the path
// when the directory cannot be read.
std::vector<std::string> getMonths(std::string indexDir);
// The day index files of a month folder; none when the month entry is no
// directory. Throws "Unable to open: " and the path when the folder cannot be read.
std::vector<std::string> getIdxFiles(std::string month);

// The day index files of a tree and their bytes, from the folders' listings
// and the files' sizes alone (no file is opened): the total of the progress
// display. Folders that cannot be listed count nothing.
struct TreeSize {
  long long dayFiles = 0;
  long long bytes = 0;
};
TreeSize measureTree(const std::string &indexDir);
