// Page files: the page offsets of one record's document, 32-bit little-endian.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "Statements.h"

// Reads the record's page file (if it names one) and returns the page offsets
// fragment of its record statement; empty when pageFileName is empty.
// Throws a std::string when the file cannot be found, opened or is damaged.
std::string buildPageArray(std::string pageFileName, std::string currDate, std::string indexDir,
                           ArraySyntax syntax = ArraySyntax::pgArray);

// A record counts its pages in 16 bits, so no page file holds more offsets.
constexpr long long maxPages = 65535;

// True when the name stays within the day's page folder: no "/", not "." or "..".
bool isPlainPageFileName(const std::string &pageFileName);

// The offsets held in a page file; throws a std::string as above.
std::vector<int> readPageOffsets(const std::string &path);
// The same for the file `name` in the folder open as dirFd; `folder` is that
// folder's path, for the messages.
std::vector<int> readPageOffsetsAt(int dirFd, const std::string &folder, const std::string &name);

// The offsets of a record's page file, found as buildPageArray finds it;
// nothing is traced. Throws a std::string as buildPageArray does.
std::vector<int> pageOffsetsOf(const std::string &pageFileName, const std::string &currDate,
                               const std::string &indexDir);

// The page files of one day index file, found as pageOffsetsOf finds them
// and giving the same offsets and messages, but at fewer system calls: each
// is opened within the day's page folder, which is opened and listed once,
// so a tree with a page file for many records need not walk the whole path
// for each. The name must be a plain one (isPlainPageFileName).
class DayPageFiles {
public:
  DayPageFiles(const std::string &indexDir, const std::string &currDate);
  ~DayPageFiles();
  DayPageFiles(const DayPageFiles &) = delete;
  DayPageFiles &operator=(const DayPageFiles &) = delete;
  std::vector<int> offsets(const std::string &pageFileName);

private:
  bool readListedFile(const std::string &pageFileName, std::vector<int> &offsets);

  std::string currDate_;
  std::string folder_;
  int folderFd_ = -1;
  std::unordered_set<std::string> regularFiles_;
  std::vector<char> buffer_;
};
