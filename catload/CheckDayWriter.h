// The writer of a --check run: it stores nothing. Each date's record rows
// are read back once, in one read-only transaction together with the date's
// day rows, and kept as a multiset; each day file of the date takes its
// records out of it in turn. Once the date's last day file is read, every
// day file of the date is told: held, missing, partly loaded or different.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <TArchiveReader.hxx>

#include "DayWriter.h"
#include "Notes.h"

class Trace;

// The comparison of one date, from its first day file to its last.
struct DateCheck {
  std::unordered_map<std::string, long long> unmatched; // stored rows no record has been found for
  long long stored = 0;        // record rows of the date, of every system
  long long dayRows = 0;       // this system's day rows of the date
  long long otherDayRows = 0;  // other systems' day rows of the date
  struct File {
    long long day;
    std::string name;
    long long records = 0;
    long long found = 0;     // records found among the stored rows
    std::string firstMissing; // "#k (...)": the first record not found
  };
  std::vector<File> files; // checked so far, in walk order
};

// The verdict of every day file of a date whose day files are all checked,
// each with its line for the trace (without the leading tabs).
std::vector<std::pair<CheckVerdict, std::string>> judgeDate(const DateCheck &date, const std::string &indexDate,
                                                            const std::string &systemId, long long dayFilesInTree);

class CheckDayWriter final : public DayWriter {
public:
  // Takes the database's connection over (TArchiveReader) until destroyed.
  CheckDayWriter(TDatabase &database, Trace &trace, Notes &notes, std::string systemId);
  void dayOpened(const WalkStep &day) override;
  void resumeDate(const LoadedDays::Judgement &judged) override { carried_ = judged.check; }
  void lockDay(const std::string &indexDate, long long records) override;
  std::optional<long long> count(const std::string &sql) override { return reader_.CountRows(sql); }
  void beginDay(const std::string &) override {}
  void addRecord(const DayRecord &record) override;
  void endDay() override;
  void leaveDay() override {}

private:
  TArchiveReader reader_;
  Trace &trace_;
  Notes &notes_;
  const std::string systemId_;
  std::shared_ptr<DateCheck> date_, carried_;
  std::string indexDate_, fileName_;
  long long filesOfDate_ = 1;
  DateCheck::File file_{0, "", 0, 0, ""};
};
