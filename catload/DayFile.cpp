#include "DayFile.h"

#include "ImportIndex.h"
#include "PageFileBatch.h"

std::string indexDateOf(const std::string &month, const std::string &fileName)
{
  return month + fileName.substr(0, 2);
}

namespace {

// A day file named otherwise than two characters and ".idx" (1.idx~, a.idxb)
// is a day file all the same, dated and given its page folder by its first
// two characters; a page file failure of such a day says so, since the
// folder it names is nowhere in the tree's usual form.
std::string pageFolderNote(const std::string &fileName)
{
  if (fileName.size() == 6 && fileName.compare(2, 4, ".idx") == 0)
    return std::string();
  return " (the day file " + fileName + " is not named DD.idx; its page folder is named by its first two characters, " +
         fileName.substr(0, 2) + ")";
}

} // namespace

DayFileReader::DayFileReader(const std::string &indexDir, const std::string &month, const std::string &fileName)
    : path_(indexDir + "/" + month + "/" + fileName), indexDate_(indexDateOf(month, fileName)),
      ptIndex_(std::make_unique<tImportIndex>()), pageFiles_(indexDir, indexDate_),
      pageFolderNote_(pageFolderNote(fileName))
{
  ptIndex_->openIndexFile(path_);
  ptIndex_->readHeader();
  records_ = ptIndex_->countRecords(path_);
}

DayFileReader::~DayFileReader() = default;

long long DayFileReader::bytes() const { return tIndex::headerSize + records_ * ptIndex_->recordSize(); }

bool DayFileReader::next(DayRecord &record)
{
  if (aheadAt_ == aheadEnd_)
    readAhead();
  if (aheadAt_ == aheadEnd_) {
    // Records appended under the import were not read: what is stored would
    // not be the whole file.
    if (!ptIndex_->sizeUnchanged())
      throw damagedIndex("it changed during the import", path_);
    return false;
  }
  Ahead &next = ahead_[aheadAt_++];
  if (next.failure)
    std::rethrow_exception(next.failure);
  next.record.pageOffsets.clear();
  if (next.record.hasPageFile()) {
    try {
      pageFiles_.offsets(next.record.pageFileName, next.record.pageOffsets);
    } catch (const std::string &message) {
      if (pageFolderNote_.empty())
        throw;
      throw message + pageFolderNote_;
    }
  }
  // Swapped, not copied: the room of what the caller held serves again.
  std::swap(record, next.record);
  return true;
}

void DayFileReader::readAhead()
{
  aheadAt_ = aheadEnd_ = 0;
  aheadNames_.clear();
  // A batch as full of page files as it can hold, however few records
  // name one, with a bound on the records held meanwhile.
  constexpr std::size_t aheadRecords = 8 * PageFileBatch::capacity;
  if (ahead_.capacity() == 0)
    ahead_.reserve(aheadRecords);
  while (aheadNames_.size() < PageFileBatch::capacity && aheadEnd_ < aheadRecords && read_ < records_) {
    if (ahead_.size() == aheadEnd_)
      ahead_.emplace_back();
    Ahead &ahead = ahead_[aheadEnd_++];
    ahead.failure = nullptr;
    try {
      readRecord(ahead.record);
    } catch (...) {
      ahead.failure = std::current_exception();
      break;
    }
    if (ahead.record.hasPageFile())
      aheadNames_.push_back(&ahead.record.pageFileName);
  }
  pageFiles_.readAhead(aheadNames_);
}

// The record's own fields; its page file is read at its turn.
void DayFileReader::readRecord(DayRecord &record)
{
  ptIndex_->readIndexRecord();
  // A file cut short under the import would hand out made-up fields.
  if (!ptIndex_->recordComplete(read_))
    throw damagedIndex("it changed during the import", path_);
  ++read_;
  ptIndex_->refsInto(record.refs);
  record.pages = ptIndex_->getPages();
  record.volume = ptIndex_->getVolume();
  record.fileNo = ptIndex_->getFileNo();
  record.ofst = ptIndex_->getOfst();
  record.lastOfst = ptIndex_->getLastOfst();
  record.recLen = ptIndex_->getRecLen();
  ptIndex_->pageFileNameInto(record.pageFileName);
  if (!isPlainPageFileName(record.pageFileName))
    throw damagedIndex("page file name " + record.pageFileName + " leaves the page folder", path_);
}
