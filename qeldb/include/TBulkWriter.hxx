// Writes the rows of whole day index files through each database's bulk
// path: COPY on PostgreSQL, prepared statements with bound values on SQLite.
// Each day (its day row and all its records) is one transaction.
#ifndef QELDB_TBULKWRITER_HXX
#define QELDB_TBULKWRITER_HXX

#include <memory>
#include <string>
#include <vector>

class TDatabase;

// One row of kr_mainindex, without its index date (that is the day's).
struct TBulkRecord {
  int Pages = 0;
  int Volume = 0;
  int FileNo = 0;
  int Ofst = 0;
  int LastOfst = 0;
  int RecLen = 0;
  std::vector<std::string> Refs;
  // A record that names a page file stores fastpages and its offsets (maybe none);
  // one that names none leaves both columns to the table.
  bool HasPageFile = false;
  std::vector<int> PageOffsets;
};

class TBulkWriter {
public:
  // Takes over the database's connection until destroyed: on PostgreSQL the
  // database's own transaction is committed when it holds statements and
  // then ended, and every day gets a transaction of its own. Throws a
  // std::string when the database is not open or cannot take bulk rows.
  explicit TBulkWriter(TDatabase &Db);
  // Rolls back a day still open, then hands the connection back.
  ~TBulkWriter();
  TBulkWriter(const TBulkWriter &) = delete;
  TBulkWriter &operator=(const TBulkWriter &) = delete;

  // Begins the day's transaction and writes its day row.
  void BeginDay(const std::string &SystemId, const std::string &IndexDate);
  void AddRecord(const TBulkRecord &Record);
  // Makes the day durable; returns the number of record rows it stored.
  long long CommitDay();
  // Drops everything of the open day.
  void RollbackDay();
  bool DayOpen() const;

  // The bulk path of one database; one implementation per backend.
  class TBackend;

private:
  TDatabase &Db;
  std::unique_ptr<TBackend> pBackend;
};

// Integers as a JSON array without blanks, "[0,1024,-1]": the text SQLite's
// json_array gives for the same values.
std::string JsonIntArray(const std::vector<int> &Values);

#endif
