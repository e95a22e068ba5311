#include "CheckDayWriter.h"

#include <IndexTables.hxx>

#include "Notes.h"
#include "TreeWalk.h"

namespace {

// A record as the trace names it, for the operator to find it in the tree.
std::string describe(long long number, const DayRecord &record)
{
  std::string text = "#" + std::to_string(number) + " (pages " + std::to_string(record.pages) + ", volume " +
                     std::to_string(record.volume) + ", fileno " + std::to_string(record.fileNo) + ", ofst " +
                     std::to_string(record.ofst) + ", lastofst " + std::to_string(record.lastOfst) + ", reclen " +
                     std::to_string(record.recLen) + ", refs";
  for (const std::string &ref : record.refs)
    text += " " + ref;
  if (record.hasPageFile())
    text += ", page file " + record.pageFileName + " of " + std::to_string(record.pageOffsets.size()) + " pages";
  return text + ")";
}

// A query that gives no number ends in a thrown std::string, so that it is not taken for a count
// of zero, which judgeDate could read as a missing date.
long long counted(RowsSource &rows, const std::string &sql, const std::string &indexDate)
{
  const std::optional<long long> held = rows.count(sql);
  if (!held)
    throw "Unable to count the rows held for index date " + indexDate;
  return *held;
}

std::string names(const std::vector<const DateCheck::File *> &files)
{
  std::string text;
  for (const DateCheck::File *file : files)
    text += (text.empty() ? "" : ", ") + file->name;
  return text.empty() ? "none" : text;
}

// A check's line of a difference names the date and the day file, so that
// each stands alone in a mail or a grep; the partly loaded line names them
// already.
std::string named(const std::string &line, CheckVerdict verdict, const std::string &dayFile,
                  const std::string &indexDate)
{
  if (verdict != CheckVerdict::missing && verdict != CheckVerdict::different && verdict != CheckVerdict::unread)
    return line;
  const std::size_t word = line.find(':');
  const std::string which = " " + dayFile + " of " + indexDate;
  return word == std::string::npos ? line + ":" + which : line.substr(0, word + 1) + which + ":" + line.substr(word + 1);
}

} // namespace

std::vector<bool> filesHeld(const DateCheck &date)
{
  long long withRecords = 0;
  for (const DateCheck::File &file : date.files)
    if (file.records > 0 && file.found == file.records)
      ++withRecords;
  long long headersLeft = date.dayRows - withRecords;
  std::vector<bool> held;
  for (const DateCheck::File &file : date.files) {
    if (file.records > 0)
      held.push_back(file.found == file.records);
    else
      held.push_back(headersLeft-- > 0);
  }
  return held;
}

std::vector<std::pair<CheckVerdict, std::string>> judgeDate(const DateCheck &date, const std::string &indexDate,
                                                            const std::string &systemId, long long dayFilesInTree)
{
  std::vector<const DateCheck::File *> unread;
  for (const DateCheck::File &file : date.files)
    if (file.unread)
      unread.push_back(&file);
  // The records of a day file not read could be any of those stored.
  if (!unread.empty())
    return std::vector<std::pair<CheckVerdict, std::string>>(
        date.files.size(), {CheckVerdict::unread, "not judged: " + names(unread) + " could not be read"});
  long long records = 0, found = 0, unmatched = 0;
  bool allFound = true;
  std::vector<const DateCheck::File *> whole, notWhole;
  const std::vector<bool> held = filesHeld(date);
  for (std::size_t i = 0; i < date.files.size(); ++i) {
    const DateCheck::File &file = date.files[i];
    records += file.records;
    found += file.found;
    allFound = allFound && file.found == file.records;
    (held[i] ? whole : notWhole).push_back(&file);
  }
  for (const auto &row : date.unmatched)
    unmatched += row.second;
  // Records carry no system id: another system's records of the date are
  // among those read back, and cannot be told from this system's.
  const bool shared = date.otherDayRows > 0;
  const std::string sharedNote =
      shared ? " (another system has a day row of " + indexDate +
                   ": records carry no system id, so the comparison covers both systems' records)"
             : "";
  const bool nothingElse = shared || unmatched == 0;

  std::vector<std::pair<CheckVerdict, std::string>> verdicts;
  auto all = [&](CheckVerdict verdict, const std::string &line) {
    for (std::size_t i = 0; i < date.files.size(); ++i)
      verdicts.emplace_back(verdict, line);
  };
  if (allFound && nothingElse && date.dayRows == dayFilesInTree) {
    all(CheckVerdict::held, shared ? "held, as far as can be told" + sharedNote : "held");
  } else if (date.dayRows == 0 && found == 0 && (shared || date.stored == 0)) {
    all(CheckVerdict::missing, "missing");
  } else if (dayFilesInTree > 1 && !whole.empty() && !notWhole.empty() && date.dayRows == (long long)whole.size() &&
             nothingElse && [&] {
               for (const DateCheck::File *file : notWhole)
                 if (file->found > 0)
                   return false;
               return true;
             }()) {
    all(CheckVerdict::partly, "partly loaded: of the " + std::to_string(dayFilesInTree) + " day files of " + indexDate +
                                  ", " + names(whole) + " stored, " + names(notWhole) + " not" + sharedNote);
  } else {
    const std::string counts =
        std::to_string(date.stored) + " records stored, the tree has " + std::to_string(records) +
        (dayFilesInTree > 1 ? " in its " + std::to_string(dayFilesInTree) + " day files of " + indexDate : "") +
        (date.dayRows == dayFilesInTree ? ""
                                        : "; " + std::to_string(date.dayRows) + " day rows of " + systemId +
                                              " stored, the tree has " + std::to_string(dayFilesInTree));
    for (const DateCheck::File &file : date.files) {
      std::string line = "different: " + counts + "; ";
      if (!file.firstMissing.empty())
        line += "first record not stored as it stands: " + file.firstMissing;
      else if (allFound && !nothingElse)
        line += "every record of the tree is stored, " + std::to_string(unmatched) + " stored records are not in it";
      else
        line += "every record of this day file is stored";
      verdicts.emplace_back(CheckVerdict::different, line + sharedNote);
    }
  }
  return verdicts;
}

CheckDayWriter::CheckDayWriter(std::unique_ptr<RowsSource> rows, Notes &notes, std::string systemId,
                               std::shared_ptr<const HeldDates> held)
    : rows_(std::move(rows)), held_(std::move(held)), notes_(notes), systemId_(std::move(systemId))
{
}

void CheckDayWriter::opened(const WalkStep &day)
{
  fileName_ = day.name;
  filesOfDate_ = day.dayFilesOfDate;
}

void CheckDayWriter::lockDay(const std::string &indexDate, long long)
{
  indexDate_ = indexDate;
  dayOpen_ = true;
  // Records are counted as they are read: a header may promise more.
  file_ = DateCheck::File{openDay(), fileName_, 0, 0, "", 0, -1};
  date_ = std::exchange(carried_, nullptr);
  if (date_ && date_->indexDate == indexDate)
    return;
  if (held_) {
    // The day rows as the run's start held them, the records as one query
    // reads them now: while the records are what that start held too, the
    // two are one moment's archive.
    const HeldRows held = held_->of(indexDate);
    date_ = std::make_shared<DateCheck>();
    date_->indexDate = indexDate;
    date_->dayRows = held.dayRows;
    date_->otherDayRows = held.otherDayRows;
    readDate(indexDate);
    if (date_->stored == held.recordRows)
      return;
  }
  // The day rows and the records of the date as one moment's archive holds them.
  date_ = std::make_shared<DateCheck>();
  date_->indexDate = indexDate;
  rows_->beginRead();
  try {
    date_->dayRows = counted(*rows_, DayRowsHeldSql(systemId_, indexDate), indexDate);
    date_->otherDayRows = counted(*rows_, OtherDayRowsHeldSql(systemId_, indexDate), indexDate);
    readDate(indexDate);
  } catch (...) {
    rows_->endRead();
    throw;
  }
  rows_->endRead();
}

void CheckDayWriter::readDate(const std::string &indexDate)
{
  rows_->readRecords(indexDate, [this](std::string &&key) {
    ++date_->unmatched[std::move(key)];
    ++date_->stored;
  });
}

void CheckDayWriter::addRecord(const DayRecord &record)
{
  ++file_.records;
  const std::string key = rows_->keyOf(record);
  file_.digest += std::hash<std::string>()(key);
  const auto stored = date_->unmatched.find(key);
  if (stored != date_->unmatched.end()) {
    ++file_.found;
    if (--stored->second == 0)
      date_->unmatched.erase(stored);
  } else if (file_.firstMissing.empty()) {
    file_.firstMissing = describe(file_.records, record);
  }
}

void CheckDayWriter::endDay()
{
  // Only to say which of two day files that hold the same rows is taken as
  // stored: what is stored is decided by the rows themselves.
  for (std::size_t i = 0; i < date_->files.size() && file_.sameRowsAs < 0; ++i)
    if (date_->files[i].records == file_.records && date_->files[i].digest == file_.digest)
      file_.sameRowsAs = static_cast<long long>(i);
  fileDone();
}

void CheckDayWriter::dayUnread(long long day, const std::string &indexDate, const std::string &dayFile,
                               long long dayFilesOfDate)
{
  if (!dayOpen_) {
    // Not opened at all: a date of its own, unless the date's earlier day
    // files were compared on this writer.
    indexDate_ = indexDate;
    file_ = DateCheck::File{day, dayFile, 0, 0, "", 0, -1};
    date_ = std::exchange(carried_, nullptr);
    if (!date_ || date_->indexDate != indexDate) {
      date_ = std::make_shared<DateCheck>();
      date_->indexDate = indexDate;
    }
    filesOfDate_ = dayFilesOfDate;
  }
  file_.unread = true;
  fileDone();
}

void CheckDayWriter::fileDone()
{
  dayOpen_ = false;
  date_->files.push_back(std::move(file_));
  if (static_cast<long long>(date_->files.size()) < filesOfDate_) {
    // The date's next day file goes on from here, on this writer.
    carried_ = date_;
    date_.reset();
    return;
  }
  lastVerdicts_ = judgeDate(*date_, indexDate_, systemId_, filesOfDate_);
  for (std::size_t i = 0; i < lastVerdicts_.size(); ++i) {
    const DateCheck::File &file = date_->files[i];
    const CheckVerdict verdict = lastVerdicts_[i].first;
    Note checked{Note::Kind::checked, file.day, static_cast<long long>(verdict), indexDate_};
    // The day file unread has its reason told already (left out: ...).
    if (!file.unread) {
      // The safe mend: a hand-written delete of the date's records could take
      // another system's, and a date another system shares is not replaced.
      const bool mend =
          (verdict == CheckVerdict::partly || verdict == CheckVerdict::different) && date_->otherDayRows == 0;
      checked.why = named(lastVerdicts_[i].second, verdict, file.name, indexDate_) +
                    (mend ? "; catload --replace stores the date anew" : "");
    }
    notes_.add(std::move(checked));
  }
  last_ = std::move(date_);
}
