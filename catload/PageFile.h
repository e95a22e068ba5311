// Page files: the page offsets of one record's document, 32-bit little-endian,
// in the day's page folder: the index date split after its sixth character.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Descriptors.h"
#include "PageFileBatch.h"

// A record counts its pages in 16 bits, so no page file holds more offsets.
constexpr long long maxPages = 65535;

// True when the name stays within the day's page folder: no "/", not "." or "..".
bool isPlainPageFileName(const std::string &pageFileName);

// The offsets held in the file `name` of the folder open as dirFd (AT_FDCWD
// for a path); `folder` is that folder's path, for the messages. Throws a
// std::string when the file cannot be opened, is no regular file or is damaged.
std::vector<int> readPageOffsetsAt(int dirFd, const std::string &folder, const std::string &name);

// The page files of one day index file. The day's page folder is opened once,
// when the first page file is asked for, and each page file is opened within
// it: a long path is walked once per day, not once per record, and a page
// file is reached however long the path to its folder has grown.
class DayPageFiles {
public:
  DayPageFiles(std::string indexDir, std::string currDate);
  // The offsets of the page file, into `offsets` (its room used again).
  // Throws a std::string as readPageOffsetsAt does, naming the full path. The
  // name must be a plain one (isPlainPageFileName).
  void offsets(const std::string &pageFileName, std::vector<int> &offsets);
  // The page files the next calls of offsets() will ask for, in that order:
  // read now, in one batch (the first PageFileBatch::capacity of them). The
  // names must live till they are asked for.
  void readAhead(const std::vector<const std::string *> &pageFileNames);

private:
  void openFolder();
  bool readInOneGo(const UniqueFd &file, std::vector<int> &offsets);
  bool readFromBatch(std::size_t place, std::vector<int> &offsets);

  std::string indexDir_;
  std::string currDate_;
  std::string folder_;
  bool opened_ = false;
  UniqueFd folderFd_;
  int folderError_ = 0;
  std::unique_ptr<char[]> buffer_;
  bool noAtime_ = true;
  PageFileBatch *batch_ = nullptr; // this thread's, once a batch is read
  unsigned long long batchRead_ = 0; // which of its batches is ours
  // The names read ahead, each with its place in the batch (or none), and
  // the next to be asked for.
  std::vector<std::pair<const std::string *, int>> ahead_;
  std::size_t aheadNext_ = 0;
  std::vector<const std::string *> batchNames_;
};
