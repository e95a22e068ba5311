#include "BulkDayWriter.h"

#include "RunLedger.h"
#include "Trace.h"

BulkDayWriter::BulkDayWriter(TDatabase &database, Trace &trace, RunLedger &ledger, std::string systemId)
    : writer_(database), trace_(trace), ledger_(ledger), systemId_(std::move(systemId))
{
}

void BulkDayWriter::beginDay(const std::string &indexDate)
{
  indexDate_ = indexDate;
  writer_.BeginDay(systemId_, indexDate);
}

void BulkDayWriter::endDay()
{
  ledger_.committing(indexDate_);
  const long long stored = writer_.CommitDay();
  ledger_.committed();
  ledger_.dayStored(stored);
  trace_.line("\t\tstored: ", std::to_string(stored) + " records");
}
