#include "StatementWriter.h"

#include <qeldb>

#include "Trace.h"

StatementWriter::StatementWriter(TDatabase &database, Trace &trace, std::string systemId)
    : database_(database), trace_(trace), systemId_(std::move(systemId)),
      syntax_(database.GetDbTypeNo() == DbTypeLite ? ArraySyntax::sqliteJson : ArraySyntax::pgArray)
{
}

std::optional<long long> StatementWriter::count(const std::string &sql)
{
  database_.DoSql(sql);
  const std::vector<std::string> row = database_.GetRow();
  if (row.size() != 1)
    return std::nullopt;
  try {
    std::size_t used = 0;
    const long long rows = std::stoll(row[0], &used);
    if (used == row[0].size())
      return rows;
  } catch (const std::exception &) {
  }
  return std::nullopt;
}

void StatementWriter::run(const std::string &sql)
{
  trace_.line("", sql);
  database_.ExecSql(sql);
  if (!database_.LastSqlLanded())
    throw std::string("The statement above was not stored; the run stops.");
}

void StatementWriter::beginDay(const std::string &indexDate)
{
  indexDate_ = indexDate;
  run(buildDayStatement(systemId_, indexDate));
}

void StatementWriter::addRecord(const DayRecord &record)
{
  // The record's lines go out in one write with its statement, right before it runs.
  if (record.row.HasPageFile)
    trace_.pending("\t\tpageFileName: ", record.pageFileName);
  for (const std::string &ref : record.row.Refs)
    trace_.pending("\t\tref: ", ref);
  run(buildRecordStatement(indexDate_, record.row, syntax_));
}
