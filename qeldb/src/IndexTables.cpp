#include "IndexTables.hxx"
#include "qeldb.hxx"

const char *const DayTable = "kr_mainindex_def";
const char *const RecordTable = "kr_mainindex";

// The binary COPY writes its fields in this order without names, so reordering here must be
// matched there.
const std::vector<std::string> RecordColumns{"indexdate", "pages",  "volume", "fileno",    "ofst",
                                             "lastofst",  "reclen", "refs",   "fastpages", "fastpagesofst"};

namespace {

std::string Joined(std::vector<std::string>::const_iterator First, std::vector<std::string>::const_iterator Last)
{
  std::string Text;
  for (auto Column = First; Column != Last; ++Column)
    Text += (Column == First ? "" : ", ") + *Column;
  return Text;
}

} // namespace

std::string DayColumnList() { return "systemid, indexdate"; }

std::string RecordColumnList(bool WithPageFile)
{
  // Takes a prefix of the list, so the columns left out without a page file must stay last.
  return Joined(RecordColumns.begin(), WithPageFile ? RecordColumns.end()
                                                    : RecordColumns.begin() + RecordColumnsWithoutPageFile);
}

std::string DayRowSql(const std::string &SystemId, const std::string &IndexDate)
{
  return std::string("INSERT INTO ") + DayTable + " (" + DayColumnList() + ") VALUES (" + SqlText(SystemId) + "," +
         SqlText(IndexDate) + ")";
}

// The text stops after the opening parenthesis: the caller appends the values in column order and
// closes it.
const std::string &RecordRowSqlHead(bool WithPageFile)
{
  // Built once: every record statement begins with one of the two.
  static const std::string Heads[2] = {
      std::string("INSERT INTO ") + RecordTable + " (" + RecordColumnList(false) + ") VALUES (",
      std::string("INSERT INTO ") + RecordTable + " (" + RecordColumnList(true) + ") VALUES ("};
  return Heads[WithPageFile ? 1 : 0];
}

std::string DayRowsHeldSql(const std::string &SystemId, const std::string &IndexDate)
{
  return std::string("SELECT count(*) FROM ") + DayTable + " WHERE systemid = " + SqlText(SystemId) +
         " AND indexdate = " + SqlText(IndexDate);
}

std::string RecordRowsHeldSql(const std::string &IndexDate)
{
  return std::string("SELECT count(*) FROM ") + RecordTable + " WHERE indexdate = " + SqlText(IndexDate);
}

// Record rows carry no system id, so this count tells whether other systems have a day row on the
// date whose records they would share.
std::string OtherDayRowsHeldSql(const std::string &SystemId, const std::string &IndexDate)
{
  return std::string("SELECT count(*) FROM ") + DayTable + " WHERE systemid <> " + SqlText(SystemId) +
         " AND indexdate = " + SqlText(IndexDate);
}

std::string HeldDatesSql(const std::string &SystemId)
{
  const std::string System = SqlText(SystemId);
  return "SELECT indexdate, sum(mine), sum(others), sum(records) FROM (SELECT indexdate, CASE WHEN systemid = " +
         System + " THEN 1 ELSE 0 END AS mine, CASE WHEN systemid <> " + System +
         " THEN 1 ELSE 0 END AS others, 0 AS records FROM " + DayTable + " UNION ALL SELECT indexdate, 0, 0, 1 FROM " +
         RecordTable + ") AS held GROUP BY indexdate";
}

std::optional<long long> ParseCount(const std::string &Text)
{
  try {
    std::size_t Used = 0;
    const long long Count = std::stoll(Text, &Used);
    // stoll stops at the first character it cannot use: "12x" uses 2 of 3 and gives none. Empty or
    // overflowing text throws and also gives none.
    if (Used == Text.size())
      return Count;
  } catch (const std::exception &) {
  }
  return std::nullopt;
}

namespace {

// The keys are hashes: days or systems whose hashes meet only wait for each
// other. The system's key is one 64-bit key, a day's two 32-bit keys (the
// system and the date): PostgreSQL keeps the two kinds apart.
std::string SystemKey(const std::string &SystemId)
{
  return "hashtextextended(" + SqlText(std::string(DayTable) + " " + SystemId) + ", 0)";
}

} // namespace

std::string PgSystemLockSql(const std::string &SystemId)
{
  return "SELECT pg_advisory_xact_lock(" + SystemKey(SystemId) + ")";
}

// The system's key is taken shared, so different days of one system run side by side yet wait for
// a holder of PgSystemLockSql; the day's key is exclusive. Both locks last until the transaction
// ends.
std::string PgDayLockSql(const std::string &SystemId, const std::string &IndexDate)
{
  return "SELECT pg_advisory_xact_lock_shared(" + SystemKey(SystemId) + "), pg_advisory_xact_lock(hashtext(" +
         SqlText(std::string(DayTable) + " " + SystemId) + "), hashtext(" + SqlText(IndexDate) + "))";
}

std::string JsonIntArray(TValueList<int> Values)
{
  std::string Text = "[";
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (i)
      Text += ',';
    Text += std::to_string(Values[i]);
  }
  Text += ']';
  return Text;
}
