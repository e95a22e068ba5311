#include "BulkImport.h"

#include <memory>

#include <TBulkWriter.hxx>

#include "ImportIndex.h"
#include "PageFile.h"
#include "Progress.h"
#include "TreeSummary.h"

namespace {

// Rolls the day back unless it was committed, whatever ends the import.
class OpenDay {
public:
  OpenDay(TBulkWriter &writer, const std::string &systemId, const std::string &indexDate) : writer_(writer)
  {
    writer_.BeginDay(systemId, indexDate);
  }
  ~OpenDay()
  {
    try {
      writer_.RollbackDay();
    } catch (...) {
      // Already failing; the transaction ends with the connection at the latest.
    }
  }
  long long commit() { return writer_.CommitDay(); }

private:
  TBulkWriter &writer_;
};

} // namespace

long long importDayFileBulk(TBulkWriter &writer, const std::string &systemId, const std::string &indexDir,
                            const std::string &month, const std::string &fileName, Progress &progress)
{
  // The same reading and the same checks as a default import, record for record.
  const std::string path = indexDir + "/" + month + "/" + fileName;
  auto ptIndex = std::make_unique<tImportIndex>();
  ptIndex->openIndexFile(path);
  ptIndex->readHeader();
  const long long records = ptIndex->countRecords(path);

  const std::string indexDate = indexDateOf(month, fileName);
  DayPageFiles pageFiles(indexDir, indexDate);
  OpenDay day(writer, systemId, indexDate);
  TBulkRecord record;
  for (long long n = 0; n < records; ++n) {
    ptIndex->readIndexRecord();
    if (!ptIndex->recordComplete(n))
      throw damagedIndex("it changed during the import", path);
    record.Refs = ptIndex->getRefs();
    record.Pages = ptIndex->getPages();
    record.Volume = ptIndex->getVolume();
    record.FileNo = ptIndex->getFileNo();
    record.Ofst = ptIndex->getOfst();
    record.LastOfst = ptIndex->getLastOfst();
    record.RecLen = ptIndex->getRecLen();
    const std::string pageFileName = ptIndex->getPageFileName();
    if (!isPlainPageFileName(pageFileName))
      throw damagedIndex("page file name " + pageFileName + " leaves the page folder", path);
    record.HasPageFile = !pageFileName.empty();
    if (record.HasPageFile)
      record.PageOffsets = pageFiles.offsets(pageFileName);
    else
      record.PageOffsets.clear();
    writer.AddRecord(record);
    progress.recordsStored(1);
  }
  if (!ptIndex->sizeUnchanged())
    throw damagedIndex("it changed during the import", path);
  return day.commit();
}
