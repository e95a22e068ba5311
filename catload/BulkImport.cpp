#include "BulkImport.h"

#include <TBulkWriter.hxx>

#include "BulkReadAhead.h"
#include "Progress.h"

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

long long importDayFileBulk(TBulkWriter &writer, const std::string &systemId, const std::string &indexDate,
                            BulkReadAhead &reader, Progress &progress)
{
  // A day file that cannot be opened, or whose header is damaged, begins nothing.
  RecordBatch batch = reader.next();
  if (batch.failure && batch.records.empty())
    std::rethrow_exception(batch.failure);
  OpenDay day(writer, systemId, indexDate);
  for (;;) {
    for (const TBulkRecord &record : batch.records)
      writer.AddRecord(record);
    progress.recordsStored(static_cast<long long>(batch.records.size()));
    if (batch.failure)
      std::rethrow_exception(batch.failure);
    if (batch.dayEnd)
      return day.commit();
    batch = reader.next();
  }
}
