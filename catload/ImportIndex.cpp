#include "ImportIndex.h"

#include <algorithm>
#include <cstring>

std::string damagedIndex(const std::string &why, const std::string &path)
{
  return "Damaged index file (" + why + "): " + path;
}

long long tImportIndex::openFileSize()
{
  std::streambuf &file = *indexFile.rdbuf();
  const auto here = file.pubseekoff(0, std::ios::cur, std::ios::in);
  const auto end = file.pubseekoff(0, std::ios::end, std::ios::in);
  file.pubseekpos(here, std::ios::in);
  return static_cast<long long>(end);
}

long long tImportIndex::countRecords(const std::string &path)
{
  if (noRefs > maxRefs || (noRefs > 0 && reflen > maxRefLen))
    throw damagedIndex("header beyond the format's limits: noRefs " + std::to_string(noRefs) + ", reflen " +
                      std::to_string(reflen),
                  path);
  measuredSize_ = openFileSize();
  const long long recordBytes = measuredSize_ - headerSize;
  if (recordBytes < 0 || recordBytes % recordSize() != 0)
    throw damagedIndex("not a whole number of records", path);
  return recordBytes / recordSize();
}

bool tImportIndex::recordComplete(long long index)
{
  const long long end = headerSize + (index + 1) * recordSize();
  // A byte after the record means all of it was there to read. Only the last
  // record needs the file position, which costs a system call per record.
  if (end < measuredSize_)
    return !isEof();
  const auto position = indexFile.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  return static_cast<long long>(position) == end;
}

bool tImportIndex::sizeUnchanged() { return openFileSize() == measuredSize_; }

void tImportIndex::refsInto(std::vector<std::string> &into) const
{
  // As getRefs: a header's count below none gives none.
  into.resize(refs ? static_cast<std::size_t>(std::clamp<int>(noRefs, 0, maxRefs)) : 0);
  for (std::size_t i = 0; i < into.size(); ++i)
    into[i].assign(refs[i], strnlen(refs[i], maxRefLen));
}

void tImportIndex::pageFileNameInto(std::string &name) const
{
  name.assign(pageFileName, strnlen(pageFileName, pageFileNameSize));
}
