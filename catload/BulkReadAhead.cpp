/*
 * Reads the planned day files on a thread of its own and passes their records in batches through a
 * bounded queue to the importing thread. readDays() walks the days in order, readDay() fills the
 * batches and hand() queues them, waiting while the queue is full; next() takes them out in the
 * same order. One mutex guards the queue and its flags, and one condition variable wakes both
 * sides. The first failure ends the reading.
 */
#include "BulkReadAhead.h"

#include <memory>
#include <stdexcept>

#include "ImportIndex.h"
#include "PageFile.h"
#include "TreeSummary.h"

// The thread starts in this initializer and uses the other members at once, so they have to be
// declared before reader_.
BulkReadAhead::BulkReadAhead(std::string indexDir, std::vector<DayFileName> days)
    : indexDir_(std::move(indexDir)), days_(std::move(days)), reader_([this] { readDays(); })
{
}

BulkReadAhead::~BulkReadAhead()
{
  {
    // Set under the mutex, so that hand() cannot miss the wake-up between its test and its wait;
    // join() would then never return.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

RecordBatch BulkReadAhead::next()
{
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  // Batches still queued are delivered even after the reading has ended; only then is a failure
  // without a batch told.
  if (ready_.empty()) {
    if (unqueuedFailure_)
      std::rethrow_exception(unqueuedFailure_);
    throw std::logic_error("the bulk import asked for more days than it planned to read");
  }
  RecordBatch batch = std::move(ready_.front());
  ready_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return batch;
}

bool BulkReadAhead::hand(RecordBatch batch)
{
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_.size() < batchesAhead || stopping_; });
    if (stopping_)
      return false;
    ready_.push_back(std::move(batch));
  }
  changed_.notify_all();
  return true;
}

void BulkReadAhead::readDays()
{
  for (const DayFileName &day : days_) {
    RecordBatch batch;
    try {
      if (!readDay(day, batch))
        break;
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      // Records read before the failure stay with it: importDayFileBulk adds them, then rethrows,
      // and the day is rolled back.
      batch.failure = failure;
      try {
        hand(std::move(batch));
      } catch (...) {
        // No memory left to queue it: the failure is told without its records.
        std::lock_guard<std::mutex> lock(mutex_);
        unqueuedFailure_ = failure;
      }
      break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
      break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

bool BulkReadAhead::readDay(const DayFileName &day, RecordBatch &batch)
{
  // The same reading and the same checks as a default import, record for record.
  const std::string path = indexDir_ + "/" + day.month + "/" + day.fileName;
  auto ptIndex = std::make_unique<tImportIndex>();
  ptIndex->openIndexFile(path);
  ptIndex->readHeader();
  const long long records = ptIndex->countRecords(path);

  DayPageFiles pageFiles(indexDir_, indexDateOf(day.month, day.fileName));
  std::size_t offsets = 0;
  for (long long n = 0; n < records; ++n) {
    ptIndex->readIndexRecord();
    if (!ptIndex->recordComplete(n))
      throw damagedIndex("it changed during the import", path);
    TBulkRecord record;
    record.Refs = ptIndex->getRefs();
    record.Pages = ptIndex->getPages();
    record.Volume = ptIndex->getVolume();
    record.FileNo = ptIndex->getFileNo();
    record.Ofst = ptIndex->getOfst();
    record.LastOfst = ptIndex->getLastOfst();
    record.RecLen = ptIndex->getRecLen();
    const std::string pageFileName = ptIndex->getPageFileName();
    if (!isPlainPageFileName(pageFileName))
      throw damagedIndex("page file name " + pageFileName + " leaves the page folder", path);
    record.HasPageFile = !pageFileName.empty();
    if (record.HasPageFile)
      record.PageOffsets = pageFiles.offsets(pageFileName);
    offsets += record.PageOffsets.size();
    batch.records.push_back(std::move(record));
    // Either limit closes a batch, so a few records with very many page offsets do not pile up in
    // memory.
    if (batch.records.size() == batchRecords || offsets >= batchOffsets) {
      if (!hand(std::move(batch)))
        return false;
      batch = RecordBatch();
      offsets = 0;
    }
  }
  // Records appended under the import were not read: what is stored would
  // not be the whole file.
  if (!ptIndex->sizeUnchanged())
    throw damagedIndex("it changed during the import", path);
  // Handed on even with no records left, as for an empty day: importDayFileBulk commits only at
  // dayEnd.
  batch.dayEnd = true;
  return hand(std::move(batch));
}
