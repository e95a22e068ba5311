#include "TreeSummary.h"

#include "ImportIndex.h"
#include "IndexTree.h"

namespace {

long long recordsIn(const std::string &path)
{
  try {
    tImportIndex index;
    index.openIndexFile(path);
    index.readHeader();
    return index.countRecords(path);
  } catch (const std::string &) {
    return 0;
  }
}

// A folder that cannot be read is told by the import itself, in its place.
template <typename List>
std::vector<std::string> listedOrNone(List list, const std::string &path)
{
  try {
    return list(path);
  } catch (const std::string &) {
    return {};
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
  for (const std::string &month : listedOrNone(getMonths, indexDir)) {
    for (const std::string &fileName : listedOrNone(getIdxFiles, indexDir + "/" + month)) {
      const long long records = recordsIn(indexDir + "/" + month + "/" + fileName);
      ++summary.dayFiles;
      summary.records += records;
      summary.recordsByDate[indexDateOf(month, fileName)] += records;
      summary.recordsByFile[month + "/" + fileName] = records;
    }
  }
  return summary;
}
