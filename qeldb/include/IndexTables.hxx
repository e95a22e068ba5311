// The two tables an index import writes: their names, the columns it names
// and the record row it stores. Both the statements of a default import and
// the bulk writers take them from here.
#ifndef QELDB_INDEXTABLES_HXX
#define QELDB_INDEXTABLES_HXX

#include <array>
#include <optional>
#include <string>
#include <vector>

// One row per day index file, and one per index record.
extern const char *const DayTable;    // kr_mainindex_def
extern const char *const RecordTable; // kr_mainindex

// The record row's columns in the order the statements name them; the last
// two only for a record that names a page file.
extern const std::vector<std::string> RecordColumns;
constexpr std::size_t RecordColumnsWithoutPageFile = 8;

// "systemid, indexdate"
std::string DayColumnList();
// "indexdate, pages, ... refs" and, with a page file, ", fastpages, fastpagesofst".
std::string RecordColumnList(bool WithPageFile);

// Values held by the caller, in order: what a record's fields point at, so
// that a caller's own record type is stored without a copy of its fields.
template <typename T>
class TValueList {
public:
  TValueList() = default;
  TValueList(const std::vector<T> &Values) : Data(Values.data()), Size(Values.size()) {}
  const T *begin() const { return Data; }
  const T *end() const { return Data + Size; }
  std::size_t size() const { return Size; }
  bool empty() const { return Size == 0; }
  const T &operator[](std::size_t At) const { return Data[At]; }

private:
  const T *Data = nullptr;
  std::size_t Size = 0;
};

// One row of kr_mainindex as the writers take it, without its index date
// (that is the day's): a light view of the fields, valid while what it
// points at is.
struct TRecordFields {
  int Pages = 0;
  int Volume = 0;
  int FileNo = 0;
  int Ofst = 0;
  int LastOfst = 0;
  int RecLen = 0;
  TValueList<std::string> Refs;
  // A record that names a page file stores fastpages and its offsets (maybe
  // none); one that names none leaves both columns to the table.
  bool HasPageFile = false;
  TValueList<int> PageOffsets;
};

// Such a row holding its own fields, for a caller that builds rows itself.
struct TRecordRow {
  int Pages = 0;
  int Volume = 0;
  int FileNo = 0;
  int Ofst = 0;
  int LastOfst = 0;
  int RecLen = 0;
  std::vector<std::string> Refs;
  bool HasPageFile = false;
  std::vector<int> PageOffsets;

  operator TRecordFields() const
  {
    return {Pages, Volume, FileNo, Ofst, LastOfst, RecLen, Refs, HasPageFile, PageOffsets};
  }
};

// The integer fields in column order (pages to reclen).
inline std::array<int, 6> RecordIntegers(const TRecordFields &Row)
{
  return {Row.Pages, Row.Volume, Row.FileNo, Row.Ofst, Row.LastOfst, Row.RecLen};
}

// The day row's INSERT, without a closing semicolon:
// INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20210105')
std::string DayRowSql(const std::string &SystemId, const std::string &IndexDate);
// "INSERT INTO kr_mainindex (<columns>) VALUES (": what every record statement begins with.
const std::string &RecordRowSqlHead(bool WithPageFile);

// What is held of one day: the day rows of this system and date, all record
// rows of the date (they carry no system id), and the day rows of the date
// of the other systems.
std::string DayRowsHeldSql(const std::string &SystemId, const std::string &IndexDate);
std::string RecordRowsHeldSql(const std::string &IndexDate);
std::string OtherDayRowsHeldSql(const std::string &SystemId, const std::string &IndexDate);
// All of the above for every date at once, in one statement that reads each
// table once, whatever indexes it has: rows of indexdate, this system's day
// rows, the other systems' day rows and the record rows of the date, for
// every date that has any.
std::string HeldDatesSql(const std::string &SystemId);
// The number such a count gives as text; none when the text is no number.
std::optional<long long> ParseCount(const std::string &Text);

// PostgreSQL's locks for storing a system's days, each held until the
// transaction that takes it ends, so that runs that could store the same day
// take turns. A run stored in one transaction takes the system's lock once
// (PgSystemLockSql); a run that stores each day in a transaction of its own
// takes in each the system's lock shared and the day's own (PgDayLockSql).
// One lock for a whole run keeps a run of many days within the server's
// lock table.
std::string PgSystemLockSql(const std::string &SystemId);
std::string PgDayLockSql(const std::string &SystemId, const std::string &IndexDate);

// Integers as a JSON array without blanks, "[0,1024,-1]": the text SQLite's
// json_array gives for the same values, and what SQLite stores for an array.
std::string JsonIntArray(TValueList<int> Values);

#endif
