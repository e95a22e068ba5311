// Writes the rows of whole day index files through each database's bulk
// path: COPY on PostgreSQL, prepared statements with bound values on SQLite.
// Each day (its day row and all its records) is one transaction.
#ifndef QELDB_TBULKWRITER_HXX
#define QELDB_TBULKWRITER_HXX

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "IndexTables.hxx"

class TDatabase;

class TBulkWriter {
public:
  // Takes over the database's connection until destroyed: on PostgreSQL the
  // database's own transaction is committed when it holds statements and
  // then ended, and every day gets a transaction of its own. Throws a
  // std::string when the database is not open or cannot take bulk rows;
  // that is found out before anything is taken over, so the database can
  // still be used as it was.
  explicit TBulkWriter(TDatabase &Db);
  // Rolls back a day still open, then hands the connection back. Never
  // throws and never prints: what fails here has been told by the failure
  // that ended the day.
  ~TBulkWriter();
  TBulkWriter(const TBulkWriter &) = delete;
  TBulkWriter &operator=(const TBulkWriter &) = delete;

  // Begins the day's transaction and takes in it the lock that names the
  // system and the date, waiting while another run holds the day; counts
  // asked then see the day as it is held now, and no other run can store it
  // until the day is committed or rolled back.
  void LockDay(const std::string &SystemId, const std::string &IndexDate);
  // Begins the day's rows (locking the day first unless LockDay did) and
  // writes its day row.
  void BeginDay(const std::string &SystemId, const std::string &IndexDate);
  void AddRecord(const TRecordFields &Record);
  // Makes the day durable, with any days waiting before it; returns the
  // number of record rows it stored.
  long long CommitDay();
  // As CommitDay, except that a day without records may wait instead
  // (DaysWaiting() then counts it): its day row goes with what is sent next,
  // in the same transaction, and the days that wait are committed together
  // by the next commit, each whole or not at all. So a run of days without
  // records costs no wait for the server of its own. Days still waiting
  // when the writer is destroyed are rolled back.
  long long EndDay();
  // Days whose rows wait for the next commit (at most a few dozen).
  int DaysWaiting() const;
  // Commits the days waiting, if any, and leaves no transaction open.
  void CommitWaiting();
  // The locked day is not stored: no record of it was added. Its lock goes
  // now, or with the commit of the days waiting, which stay.
  void LeaveDay();
  // Drops everything of the open day and of the days waiting, and the locks.
  void RollbackDay();
  bool DayOpen() const;
  // The one number a count query gives, run on the writer's own connection
  // between days or in a locked day before its rows begin; none when the
  // query gives no number.
  std::optional<long long> CountRows(const std::string &CountSql);

  // A comparison in the locked day, before its rows begin, with what the
  // lock keeps from changing: the date's record rows as keys, and the key a
  // record has once stored (what a key is: TArchiveReader.hxx).
  void ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&Key)> &Row);
  std::string KeyOf(const TRecordFields &Record);
  // In the locked day, before its rows begin: the system's day rows of the
  // date and every record row of the date are deleted, to be stored anew.
  void DeleteDate(const std::string &SystemId, const std::string &IndexDate);
  // Ends the day's rows without a commit: the date's next day file is
  // stored in the same transaction under the same lock (BeginDay), and the
  // last one's CommitDay makes the date durable whole. Returns the number
  // of record rows the day stored.
  long long EndDayOfDate();

  // The bulk path of one database; one implementation per backend.
  class TBackend;

private:
  TDatabase &Db;
  std::unique_ptr<TBackend> pBackend;
};

#endif
