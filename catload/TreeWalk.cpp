#include "TreeWalk.h"

#include "IndexTree.h"

#include <iostream>

TreeWalk::TreeWalk(std::string indexDir, Options options)
    : indexDir_(std::move(indexDir)), options_(options), pool_(ownPool_)
{
}

TreeWalk::TreeWalk(std::string indexDir, Options options, const WalkStep &dayFile, RowPool &pool)
    : indexDir_(std::move(indexDir)), options_(options), pool_(pool)
{
  months_ = {dayFile.month};
  dayFiles_ = {dayFile.name};
  dayFiles_.insert(dayFiles_.end(), dayFile.sameDate.begin(), dayFile.sameDate.end());
  daysToWalk_ = 1;
  dayNumber_ = dayFile.day;
  at_ = At::dayOpen;
}

TreeWalk::~TreeWalk() = default;

WalkStep TreeWalk::next()
{
  WalkStep step;
  try {
    while (!advance(step)) {
    }
  } catch (...) {
    step.failure = std::current_exception();
    step.dayLost = at_ == At::dayOpen || at_ == At::records;
    if (step.dayLost) {
      step.month = months_[month_];
      step.name = dayFiles_[dayFile_];
      // The date's other day files are judged with it (--check).
      if (options_.countSharedDates)
        step.dayFilesOfDate = 1 + static_cast<long long>(sameDate().size());
    }
    if (step.kind != WalkStep::Kind::records)
      step.kind = WalkStep::Kind::failed;
    if (step.dayLost) {
      // The rest of the day is lost; a walk asked on goes on with the next day.
      leaveDay();
    } else {
      at_ = At::done;
    }
  }
  step.day = dayNumber_;
  return step;
}

// One move of the walk; true when it produced the step.
bool TreeWalk::advance(WalkStep &step)
{
  switch (at_) {
  case At::tree:
    step.kind = WalkStep::Kind::failed; // should the listing throw
    months_ = getMonths(indexDir_);
    at_ = At::month;
    return false;
  case At::month:
    if (month_ == months_.size()) {
      at_ = At::done;
      step.kind = WalkStep::Kind::end;
      return true;
    }
    step.kind = WalkStep::Kind::month;
    step.name = months_[month_];
    // The folder is listed on the next move, so that a folder that cannot be
    // listed is told after its month line.
    at_ = At::listDays;
    return true;
  case At::listDays:
    step.kind = WalkStep::Kind::failed; // should the listing throw
    {
      const std::string folder = indexDir_ + "/" + months_[month_];
      MonthNames names = listMonth(folder);
      dayFiles_ = std::move(names.dayFiles);
      // Once per month, beside the trace: the names that are no day files.
      const std::string note = passedOverNote(folder, names.passedOver);
      if (!note.empty())
        std::cerr << "catload: " << note << std::endl;
    }
    daysToWalk_ = dayFiles_.size();
    dayFile_ = 0;
    if (!options_.openDays && options_.countSharedDates) {
      // The dates of more than one day file, so that the others are looked
      // for only for them.
      std::set<std::string> dates;
      datesShared_.clear();
      for (const std::string &name : dayFiles_)
        if (!dates.insert(name.substr(0, 2)).second)
          datesShared_.insert(name.substr(0, 2));
    }
    dates_.clear();
    at_ = At::days;
    return false;
  case At::days:
    if (dayFile_ >= daysToWalk_) {
      ++month_;
      at_ = At::month;
      return false;
    }
    ++dayNumber_;
    step.kind = WalkStep::Kind::dayFile;
    step.name = dayFiles_[dayFile_];
    if (!options_.openDays) {
      step.month = months_[month_];
      if (options_.countSharedDates && datesShared_.count(step.name.substr(0, 2)))
        step.sameDate = sameDate();
      ++dayFile_;
      return true;
    }
    at_ = At::dayOpen;
    return true;
  case At::dayOpen:
    openDay(step);
    return true;
  case At::records:
    readRecords(step);
    return true;
  case At::done:
    step.kind = WalkStep::Kind::end;
    return true;
  }
  return true;
}

void TreeWalk::openDay(WalkStep &step)
{
  step.kind = WalkStep::Kind::failed; // should opening throw
  day_ = std::make_unique<DayFileReader>(indexDir_, months_[month_], dayFiles_[dayFile_]);
  step.kind = WalkStep::Kind::dayOpened;
  step.name = dayFiles_[dayFile_];
  step.indexDate = day_->indexDate();
  step.records = day_->records();
  step.bytes = day_->bytes();
  step.recordsOfDate = step.records;
  if (options_.countSharedDates) {
    const DateInMonth date = dateInMonth(*day_);
    step.recordsOfDate = date.records;
    step.dayFilesOfDate = date.dayFiles;
    if (date.dayFiles > 1)
      step.sameDate = sameDate();
  }
  step.month = months_[month_];
  at_ = At::records;
}

// Rows given back are filled in place: their strings and offsets keep the
// room they had.
void TreeWalk::readRecords(WalkStep &step)
{
  step.kind = WalkStep::Kind::records;
  if (!pool_.rows.empty()) {
    step.rows = std::move(pool_.rows.back());
    pool_.rows.pop_back();
  }
  std::size_t rows = 0, offsets = 0;
  // The step holds the rows read, also when reading fails; those not used
  // are kept aside for the next step.
  struct Trim {
    std::vector<DayRecord> &rows, &aside;
    const std::size_t &used;
    ~Trim()
    {
      while (rows.size() > used) {
        aside.push_back(std::move(rows.back()));
        rows.pop_back();
      }
    }
  } trim{step.rows, pool_.records, rows};
  while (rows < options_.pieceRecords && offsets < options_.pieceOffsets) {
    if (rows == step.rows.size()) {
      if (pool_.records.empty()) {
        step.rows.emplace_back();
      } else {
        step.rows.push_back(std::move(pool_.records.back()));
        pool_.records.pop_back();
      }
    }
    if (!day_->next(step.rows[rows])) {
      step.dayEnd = true;
      leaveDay();
      return;
    }
    offsets += step.rows[rows].pageOffsets.size();
    ++rows;
  }
}

std::unique_ptr<StepSource> TreeWalk::walkOf(const WalkStep &dayFile)
{
  return std::make_unique<TreeWalk>(indexDir_, Options{options_.pieceRecords, options_.pieceOffsets, true, true},
                                    dayFile, pool_);
}

void TreeWalk::giveBack(std::vector<DayRecord> rows)
{
  // As many as can be out at once in a read-ahead; any more are let go.
  constexpr std::size_t keep = 16;
  if (pool_.rows.size() < keep && rows.capacity() > 0)
    pool_.rows.push_back(std::move(rows));
}

// Day files of one month share an index date when their names begin alike:
// their records add up. The others are counted from their headers; a day file
// that cannot be read counts none (the import tells when it comes to it).
TreeWalk::DateInMonth TreeWalk::dateInMonth(const DayFileReader &reader)
{
  const auto known = dates_.find(reader.indexDate());
  if (known != dates_.end())
    return known->second;
  DateInMonth date{reader.records(), 1};
  for (const std::string &other : sameDate()) {
    ++date.dayFiles;
    try {
      date.records += DayFileReader(indexDir_, months_[month_], other).records();
    } catch (const std::string &) {
    }
  }
  return dates_[reader.indexDate()] = date;
}

std::vector<std::string> TreeWalk::sameDate() const
{
  std::vector<std::string> files;
  const std::string &current = dayFiles_[dayFile_];
  for (const std::string &other : dayFiles_)
    if (&other != &current && other.compare(0, 2, current, 0, 2) == 0)
      files.push_back(other);
  return files;
}

void TreeWalk::leaveDay()
{
  day_.reset();
  ++dayFile_;
  at_ = At::days;
}

void TreeWalk::skipDay()
{
  if (day_)
    leaveDay();
}
