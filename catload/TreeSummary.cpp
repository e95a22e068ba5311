/*
 * Lists the months, then each month's day files, and opens every file to count its records, adding
 * each count to the total, its date and its file. Listing failures are kept as exception pointers,
 * so that the walk goes on with the other months.
 */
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
    // Only failures thrown as std::string count as zero; any other exception leaves
    // summarizeTree().
    return 0;
  }
}

// The folder's entries; what listing it threw, when it cannot be listed.
template <typename List>
std::vector<std::string> listed(List list, const std::string &path, std::exception_ptr &failure)
{
  try {
    return list(path);
  } catch (...) {
    failure = std::current_exception();
    return {};
  }
}

} // namespace

std::string indexDateOf(const std::string &month, const std::string &fileName)
{
  // Month "199807" and file "12a.idx" give "19980712"; a shorter file name adds just what it has.
  return month + fileName.substr(0, 2);
}

TreeSummary summarizeTree(const std::string &indexDir)
{
  TreeSummary summary;
  for (std::string &monthName : listed(getMonths, indexDir, summary.unlistedTree)) {
    TreeSummary::Month month;
    month.name = std::move(monthName);
    month.dayFiles = listed(getIdxFiles, indexDir + "/" + month.name, month.unlisted);
    for (const std::string &fileName : month.dayFiles) {
      const long long records = recordsIn(indexDir + "/" + month.name + "/" + fileName);
      ++summary.dayFiles;
      summary.records += records;
      // Files "12a.idx" and "12b.idx" with 300 and 200 records make 500 for their date.
      summary.recordsByDate[indexDateOf(month.name, fileName)] += records;
      summary.recordsByFile[month.name + "/" + fileName] = records;
    }
    summary.months.push_back(std::move(month));
  }
  return summary;
}
