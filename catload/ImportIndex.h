// The index reader as the importer uses it. The importer stores only what
// the file says: it counts the records from the size of the open file,
// refuses a header beyond the format's limits, and notices a file that
// shrinks or grows while it is read.
#pragma once

#include <string>
#include <vector>

#include "tIndex.h"

// The message that ends a run on a damaged day index file.
std::string damagedIndex(const std::string &why, const std::string &path);

class tImportIndex final : public tIndex {
public:
  // After readHeader: the number of records in the file. Throws the
  // damaged-file message when the file is not the header and whole records,
  // or when its header exceeds what a record row can hold.
  long long countRecords(const std::string &path);
  // After reading record `index` (from 0): false when it was read short.
  bool recordComplete(long long index);
  // False when the open file no longer has the size countRecords measured.
  bool sizeUnchanged();
  // The record's references and page file name, as getRefs and
  // getPageFileName give them, into strings whose room is used again: one
  // day's records then cost no allocation each.
  void refsInto(std::vector<std::string> &refs) const;
  void pageFileNameInto(std::string &name) const;

private:
  long long openFileSize();
  long long measuredSize_ = 0;
};
