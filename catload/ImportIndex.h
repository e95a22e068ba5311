// The index reader as the importer uses it: it also tells whether a day
// index file holds whole records only.
#pragma once

#include <string>

#include "tIndex.h"

class tImportIndex final : public tIndex {
public:
  static constexpr long long headerSize = 9;

  // Bytes one record takes, read with the widths the header states.
  long long recordSize() const;
  // After readHeader: true when the file is the header and whole records.
  bool holdsWholeRecords(const std::string &path) const;
};
