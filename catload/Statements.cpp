#include "Statements.h"

#include <qeldb>

#include "RecordFields.h"

namespace {

template <typename Items, typename Write>
std::string joined(const Items &items, Write write)
{
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i)
      text += ',';
    text += write(items[i]);
  }
  return text;
}

} // namespace

std::string buildRefStrg(const std::vector<std::string> &refs, ArraySyntax syntax)
{
  const std::string items = joined(refs, SqlText);
  if (syntax == ArraySyntax::sqliteJson)
    return "json_array(" + items + ")";
  // PostgreSQL cannot guess the type of an empty array.
  return refs.empty() ? "ARRAY []::text[]" : "ARRAY [" + items + "]";
}

// The bulk writer stores the same text, so both come from one function.
std::string pageOffsetsJson(const std::vector<int> &offsets) { return JsonIntArray(offsets); }

std::string pageOffsetsFragment(const std::vector<int> &offsets, ArraySyntax syntax)
{
  // json_array() takes at most 127 arguments; the same JSON text written as a
  // literal holds any number of pages.
  if (syntax == ArraySyntax::sqliteJson)
    return ", 'TRUE', '" + pageOffsetsJson(offsets) + "'";
  const std::string items = joined(offsets, [](int value) { return std::to_string(value); });
  return offsets.empty() ? ", 'TRUE', ARRAY[]::integer[]" : ", 'TRUE', ARRAY[" + items + "]";
}

std::string buildDayStatement(const std::string &systemId, const std::string &indexDate)
{
  return DayRowSql(systemId, indexDate) + " ;";
}

std::string buildRecordStatement(const std::string &indexDate, const DayRecord &record, ArraySyntax syntax)
{
  std::string sql;
  sql.reserve(256);
  sql += RecordRowSqlHead(record.hasPageFile());
  sql += SqlText(indexDate);
  sql += ',';
  for (int value : RecordIntegers(recordFields(record)))
    sql += std::to_string(value) + ",";
  sql += buildRefStrg(record.refs, syntax);
  if (record.hasPageFile())
    sql += pageOffsetsFragment(record.pageOffsets, syntax);
  sql += ") ;";
  return sql;
}
