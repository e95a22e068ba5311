// Reads the index tables back, writing nothing: for comparing what the
// archive holds with what an import would store. Every record row is read as
// a key that stands for all of its columns: two rows are equal when their
// keys are, and KeyOf gives the key a record has once an import stored it
// (a record without a page file with the table's defaults).
#ifndef QELDB_TARCHIVEREADER_HXX
#define QELDB_TARCHIVEREADER_HXX

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IndexTables.hxx"

class TDatabase;

// What the archive holds of one index date (IndexTables.hxx).
struct THeldRows {
  long long DayRows = 0;      // of the system
  long long OtherDayRows = 0; // of the other systems
  long long RecordRows = 0;   // of every system
};

class TArchiveReader {
public:
  // Everything held, by date, in one statement (HeldDatesSql) on the
  // database's own connection, in its transaction if it has one: what a run
  // judges its days by before it locks any. Call it before a reader or a
  // bulk writer takes the connection over. Throws what the database throws.
  static void ReadHeldDates(TDatabase &Db, const std::string &SystemId,
                            const std::function<void(std::string &&IndexDate, const THeldRows &Held)> &Date);

  // Takes over the database's connection until destroyed, as TBulkWriter
  // does. Throws a std::string when the database is not open or its record
  // table has columns whose values cannot be compared this way.
  explicit TArchiveReader(TDatabase &Db);
  // Reads in the database's own transaction instead (on PostgreSQL the one
  // ExecSql runs in), seeing what that transaction wrote and holding what it
  // locked: for a run that judges a date by its rows under its own lock.
  // BeginRead and EndRead do nothing then; the database is left as it was.
  struct TInOwnTransaction {
  };
  TArchiveReader(TDatabase &Db, TInOwnTransaction);
  ~TArchiveReader();
  TArchiveReader(const TArchiveReader &) = delete;
  TArchiveReader &operator=(const TArchiveReader &) = delete;

  // A read-only transaction: everything read until EndRead sees the archive
  // as it was at one moment. EndRead never throws.
  void BeginRead();
  void EndRead();
  // The one number a count query gives; none when it gives none.
  std::optional<long long> CountRows(const std::string &CountSql);
  // The key of every record row of the date, in no particular order: one
  // query, the rows streamed as they come.
  void ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&Key)> &Row);
  // The key of the row an import stores for this record.
  std::string KeyOf(const TRecordFields &Record);
  // The dates of the system's day rows, each once, in order.
  std::vector<std::string> DayDates(const std::string &SystemId);

  class TBackend;

private:
  TDatabase &Db;
  std::unique_ptr<TBackend> pBackend;
  bool TookOver = true;
};

#endif
