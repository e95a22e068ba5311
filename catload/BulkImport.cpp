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
  const std::string path = indexDir + "/" + month + "/" + fileName;
  auto index = std::make_unique<tImportIndex>();
  index->openIndexFile(path);
  index->readHeader();
  if (!index->holdsWholeRecords(path))
    throw "Damaged index file (not a whole number of records): " + path;

  const std::string indexDate = indexDateOf(month, fileName);
  OpenDay day(writer, systemId, indexDate);
  TBulkRecord record;
  while (!index->isEof()) {
    index->readIndexRecord();
    record.Refs = index->getRefs();
    record.Pages = index->getPages();
    record.Volume = index->getVolume();
    record.FileNo = index->getFileNo();
    record.Ofst = index->getOfst();
    record.LastOfst = index->getLastOfst();
    record.RecLen = index->getRecLen();
    const std::string pageFileName = index->getPageFileName();
    record.HasPageFile = !pageFileName.empty();
    if (record.HasPageFile)
      record.PageOffsets = pageOffsetsOf(pageFileName, indexDate, indexDir);
    else
      record.PageOffsets.clear();
    writer.AddRecord(record);
    progress.recordsStored(1);
  }
  return day.commit();
}
