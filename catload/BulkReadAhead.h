// The reading side of a bulk import, on a thread of its own: day index files
// and their page files are read a little ahead of the writer, so that the
// tree's many small files are read while the database is busy with the rows
// before them, instead of in turn with it.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <TBulkWriter.hxx>

// A day index file of the tree: its month folder and file name.
struct DayFileName {
  std::string month;
  std::string fileName;
};

// Records of one day index file, in file order, in pieces of bounded size.
struct RecordBatch {
  std::vector<TBulkRecord> records;
  // The last piece of its day: the file was read whole and had not changed.
  bool dayEnd = false;
  // What reading the day threw, after the records read before it.
  std::exception_ptr failure;
};

class BulkReadAhead {
public:
  // Starts reading `days` in order, each read and checked as the default
  // import reads it; stops at the first that fails.
  BulkReadAhead(std::string indexDir, std::vector<DayFileName> days);
  // Stops reading, whatever was read ahead is dropped.
  ~BulkReadAhead();
  BulkReadAhead(const BulkReadAhead &) = delete;
  BulkReadAhead &operator=(const BulkReadAhead &) = delete;

  // The next piece of the day being read; waits for it.
  RecordBatch next();

  // A piece closes at this many records or page offsets, and no more than
  // batchesAhead pieces wait: memory stays bounded whatever the tree holds.
  static constexpr std::size_t batchRecords = 512;
  static constexpr std::size_t batchOffsets = 256 * 1024;
  static constexpr std::size_t batchesAhead = 4;

private:
  void readDays();
  // Reads the day into pieces handed on as they fill; the piece being
  // filled is the caller's, so that a failure can follow its records.
  // Both return false when the reading is to stop.
  bool readDay(const DayFileName &day, RecordBatch &batch);
  bool hand(RecordBatch batch);

  const std::string indexDir_;
  const std::vector<DayFileName> days_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RecordBatch> ready_;
  bool stopping_ = false;
  bool finished_ = false;
  std::exception_ptr unqueuedFailure_;
  std::thread reader_;
};
