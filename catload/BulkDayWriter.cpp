#include "BulkDayWriter.h"

#include "Trace.h"

BulkDayWriter::BulkDayWriter(TDatabase &database, Trace &trace, std::string systemId)
    : writer_(database), trace_(trace), systemId_(std::move(systemId))
{
}

void BulkDayWriter::endDay()
{
  const long long stored = writer_.CommitDay();
  trace_.line("\t\tstored: ", std::to_string(stored) + " records");
}
