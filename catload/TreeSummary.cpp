#include "TreeSummary.h"

#include <sys/stat.h>

#include "ImportIndex.h"
#include "IndexTree.h"

namespace {

long long recordsIn(const std::string &path)
{
  try {
    tImportIndex index;
    index.openIndexFile(path);
    index.readHeader();
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || info.st_size < tImportIndex::headerSize)
      return 0;
    return (info.st_size - tImportIndex::headerSize) / index.recordSize();
  } catch (const std::string &) {
    return 0;
  }
}

} // namespace

std::string indexDateOf(const std::string &month, const std::string &fileName)
{
  return month + fileName.substr(0, 2);
}

TreeSummary summarizeTree(const std::string &indexDir)
{
  TreeSummary summary;
  for (const std::string &month : getMonths(indexDir)) {
    for (const std::string &fileName : getIdxFiles(indexDir + "/" + month)) {
      const long long records = recordsIn(indexDir + "/" + month + "/" + fileName);
      ++summary.dayFiles;
      summary.records += records;
      summary.recordsByDate[indexDateOf(month, fileName)] += records;
      summary.recordsByFile[month + "/" + fileName] = records;
    }
  }
  return summary;
}
