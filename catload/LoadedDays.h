// What the database already holds of each index date, so that a
// --skip-loaded run stores each day once and never a day twice.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

class TDatabase;

struct HeldRows {
  long long dayRows = 0;      // day rows of this system and date
  long long recordRows = 0;   // record rows of this date, of every system
  long long otherDayRows = 0; // day rows of this date of other systems
};

struct DateCheck;

enum class DayLoad {
  absent, // nothing of this system's day: import it
  loaded, // this system's day is held whole: skip it
  partly, // anything else: report it and leave it alone
};

// Record rows carry no system id. While no other system has a day of the
// date, the day is held whole when its day row is there with as many record
// rows as the tree has records for the date. When other systems share the
// date, their records cannot be told from this system's: the day row alone
// tells, which holds for every day a run stores whole (--bulk, and every
// run with --skip-loaded).
// A date of several day files is held whole only with a day row for each.
DayLoad judgeDay(const HeldRows &held, long long recordsInTree, long long dayFilesInTree = 1);

// What the archive held of every date when the run began, read in one
// statement (TArchiveReader::ReadHeldDates): a date it shows held whole is
// skipped without a lock or a query of its own, so that a night costs what
// is new. Days are committed whole, so a date held whole then is held whole
// still; every other date is judged again under its lock, where what counts
// is what is held now.
class HeldDates {
public:
  // Throws what the database throws.
  static std::shared_ptr<const HeldDates> read(TDatabase &database, const std::string &systemId);
  HeldRows of(const std::string &indexDate) const;
  // Whether the date was held whole by this system alone: a date another
  // system shares is judged under its lock.
  bool heldWhole(const std::string &indexDate, long long recordsInTree, long long dayFilesInTree) const;

private:
  std::unordered_map<std::string, HeldRows> dates_;
};

// Each date is judged once, when the first of its day files comes, so that
// the days a run stores itself do not change its decisions. The day files
// of a date go to one worker together, which alone judges the date.
class LoadedDays {
public:
  // The one number a count query gives, none when it gives none; run on the
  // connection the day is stored over.
  using Count = std::function<std::optional<long long>(const std::string &sql)>;

  struct Judgement {
    DayLoad state;
    HeldRows held;
    long long recordsInTree;
    long long dayFilesInTree;
    // A check's comparison of the date so far, for its next day file.
    std::shared_ptr<DateCheck> check = nullptr;
  };

  explicit LoadedDays(std::string systemId, std::shared_ptr<const HeldDates> held = nullptr)
      : systemId_(std::move(systemId)), held_(std::move(held))
  {
  }
  // What is held is read when the first day is opened, after its lines.
  using ReadHeld = std::function<std::shared_ptr<const HeldDates>()>;
  LoadedDays(std::string systemId, ReadHeld readHeld) : systemId_(std::move(systemId)), readHeld_(std::move(readHeld))
  {
  }
  // Whether the date was held whole when the run began (HeldDates): then
  // none of its day files needs a lock or a judgement.
  bool heldWhenBegun(const std::string &indexDate, long long recordsInTree, long long dayFilesInTree)
  {
    if (readHeld_)
      held_ = std::exchange(readHeld_, nullptr)();
    return held_ && held_->heldWhole(indexDate, recordsInTree, dayFilesInTree);
  }
  // Throws a std::string when what is held cannot be counted. The judgement
  // of a date of several day files is kept for the others of them.
  Judgement judge(const std::string &indexDate, long long recordsInTree, long long dayFilesInTree,
                  const Count &count);
  // What a day judged partly loaded holds, in words for the trace, and the
  // safe mend: a delete of the date's records written by hand could take
  // another system's (records carry no system id); --replace never does.
  std::string partlyLoaded(const std::string &indexDate, const Judgement &judged) const;
  const std::string &systemId() const { return systemId_; }
  // A date belongs to one month: the judgements of the last can go.
  void newMonth() { dates_.clear(); }

private:
  std::string systemId_;
  std::shared_ptr<const HeldDates> held_;
  ReadHeld readHeld_;
  // Dates of several day files judged, and how many of them are still to come.
  std::map<std::string, std::pair<Judgement, long long>> dates_;
};
