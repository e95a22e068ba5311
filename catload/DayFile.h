// One day index file as the import reads it, in every mode: opened once, its
// header and then each record read and checked (a damaged file, one that
// changes under the import, a page file name that leaves the page folder),
// and each record's page file read, all handed out as day records.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "DayRecord.h"
#include "PageFile.h"

class tImportIndex;

// The index date of a day index file of a month: the month name and the
// first two characters of the file name.
std::string indexDateOf(const std::string &month, const std::string &fileName);

class DayFileReader {
public:
  // Opens the file and reads its header. Throws a std::string ("Failed to
  // open: ", a damaged file) when it cannot be read as a day index file.
  DayFileReader(const std::string &indexDir, const std::string &month, const std::string &fileName);
  ~DayFileReader();
  DayFileReader(const DayFileReader &) = delete;
  DayFileReader &operator=(const DayFileReader &) = delete;

  const std::string &indexDate() const { return indexDate_; }
  long long records() const { return records_; }
  // The file's size when it was opened, for the progress display.
  long long bytes() const;

  // Reads the next record into `record`; false after the last, once the file
  // is found unchanged. Throws a std::string for a damaged record or file and
  // for a page file that cannot be read (saying where the page folder's name
  // comes from when the day file is not named DD.idx).
  bool next(DayRecord &record);

private:
  // A record read ahead of its turn, so that the page files of the next
  // few records are read at once; what went wrong reading it is told at its
  // turn, after the records before it.
  struct Ahead {
    DayRecord record;
    std::exception_ptr failure;
  };
  void readAhead();
  void readRecord(DayRecord &record);

  std::string path_;
  std::string indexDate_;
  std::unique_ptr<tImportIndex> ptIndex_;
  long long records_ = 0;
  long long read_ = 0;
  DayPageFiles pageFiles_;
  std::string pageFolderNote_; // added to a page file's failure; empty for DD.idx
  std::vector<Ahead> ahead_;     // never grows past its first room: names point into it
  std::size_t aheadAt_ = 0, aheadEnd_ = 0;
  std::vector<const std::string *> aheadNames_;
};
