#include "ImportIndex.h"

#include <algorithm>
#include <sys/stat.h>

long long tImportIndex::recordSize() const
{
  const long long refBytes = noRefs > 0 ? static_cast<long long>(noRefs) * std::max<short>(reflen, 0) : 0;
  return 54 + refBytes;
}

bool tImportIndex::holdsWholeRecords(const std::string &path) const
{
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return false;
  const long long size = info.st_size;
  return size >= headerSize && (size - headerSize) % recordSize() == 0;
}
