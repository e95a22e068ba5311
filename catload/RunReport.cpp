#include "RunReport.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "Progress.h"
#include "ReportFile.h"
#include "RunLedger.h"
#include "StdStreams.h"
#include "TraceOutput.h"

void RunReport::apply(std::vector<Note> &&notes)
{
  // A warning sent with commits came in one of them, or in the day it names:
  // each day of those commits drew it.
  const bool warned = std::any_of(notes.begin(), notes.end(), [](const Note &note) { return note.kind == Note::Kind::warned; });
  if (warned)
    for (const Note &note : notes)
      if (note.kind == Note::Kind::committed)
        ledger_.dayWarned(note.day, note.text);
  std::exception_ptr lost;
  for (Note &note : notes) {
    try {
      apply(std::move(note));
    } catch (...) {
      if (!lost)
        lost = std::current_exception();
    }
  }
  if (lost)
    std::rethrow_exception(lost);
}

namespace {

// Bytes of the tree or the server as standard error may show them.
std::string shown(const std::string &text)
{
  return errorIsTerminal() ? masked(text) : text;
}

} // namespace

void RunReport::apply(Note &&note)
{
  // The trace and the report fail apart: a report that fails stops the run,
  // and the trace goes on to tell its end. A day is in the report before
  // its line is on the trace; what standard error says of it follows that
  // line, and comes before the lines of the days its outcome lets go out.
  std::exception_ptr failed;
  try {
    record(note);
  } catch (...) {
    failed = std::current_exception();
  }
  bool settles = false;
  auto onTrace = [&](auto &&write) {
    if (traceLost_)
      return;
    try {
      write();
    } catch (...) {
      traceLost_ = true;
      if (!failed)
        failed = std::current_exception();
    }
  };
  onTrace([&] { settles = tell(note); });
  remark(note);
  if (settles)
    onTrace([&] { output_.settle(note.day); });
  if (failed)
    std::rethrow_exception(failed);
}

void RunReport::record(const Note &note)
{
  switch (note.kind) {
  case Note::Kind::month:
  case Note::Kind::statement:
    break;
  case Note::Kind::dayFile:
    if (reportFile_)
      reportFile_->dayFile(note.day, note.text);
    break;
  case Note::Kind::dayOpened:
    if (reportFile_)
      reportFile_->dayOpened(note.day, note.text, note.count);
    break;
  case Note::Kind::committed:
    ledger_.committed(note.day, note.text);
    committedDay_ = note.day;
    break;
  case Note::Kind::stored:
    ledger_.dayStored(note.day, note.count);
    if (reportFile_ && committedDay_ == note.day)
      reportFile_->outcome(note.day, "stored", note.count);
    else if (reportFile_)
      reportFile_->storedWithTheRun(note.day, note.count);
    break;
  case Note::Kind::replaced:
    ledger_.dayReplaced(note.day);
    // Told once its commit is: the note comes before the date is stored.
    if (reportFile_)
      reportFile_->replacing(note.day);
    break;
  case Note::Kind::skipped:
    ledger_.daySkipped();
    progress_.daySkipped(note.count);
    if (reportFile_)
      reportFile_->outcome(note.day, "skipped");
    break;
  case Note::Kind::partly:
    ledger_.dayPartlyLoaded();
    leftAlone_.insert(note.text);
    progress_.daySkipped(note.count);
    if (reportFile_)
      reportFile_->outcome(note.day, "partly loaded");
    break;
  case Note::Kind::shared:
    ledger_.dayShared();
    sharedLeftAlone_.insert(note.text);
    progress_.daySkipped(note.count);
    if (reportFile_)
      reportFile_->outcome(note.day, "shared");
    break;
  case Note::Kind::warned:
    ledger_.dayWarned(note.day, note.date);
    break;
  case Note::Kind::inDoubt:
    ledger_.inDoubt({note.text});
    if (reportFile_)
      reportFile_->outcome(note.day, "unknown outcome");
    break;
  case Note::Kind::records:
    progress_.recordsStored(note.count);
    break;
  case Note::Kind::dayDone:
    progress_.dayDone(note.count);
    break;
  case Note::Kind::leftOut:
    ledger_.dayLeftOut(note.day, note.text);
    progress_.daySkipped(note.count);
    if (reportFile_)
      reportFile_->outcome(note.day, "left out", 0);
    break;
  case Note::Kind::checked:
    ++checked_.files[note.count];
    checked_.dates.insert(note.text);
    if (reportFile_) {
      static const char *const verdicts[checkVerdicts] = {"held", "missing", "partly loaded", "different",
                                                          "not judged"};
      reportFile_->outcome(note.day, verdicts[note.count]);
    }
    break;
  }
}

// Beside the trace, as it happens: whoever watches the run sees at once
// that it goes on without a day, or what the server warned of.
void RunReport::remark(const Note &note)
{
  if (note.kind != Note::Kind::warned && note.kind != Note::Kind::leftOut)
    return;
  progress_.clear();
  std::cout.flush();
  if (note.kind == Note::Kind::warned)
    std::cerr << "catload: server warning, " << (note.text.empty() ? "at the run's commit" : shown(note.text)) << ": "
              << shown(note.why) << std::endl;
  else
    std::cerr << "catload: left out " << shown(note.text) << ": " << shown(note.why) << std::endl;
}

namespace {

// One line of the trace: the layout's own prefix, then text that came from
// the tree or the database, shown as a terminal may show it.
std::string line(const char *prefix, const std::string &text)
{
  return prefix + shownText(text) + '\n';
}

} // namespace

bool RunReport::tell(const Note &note)
{
  switch (note.kind) {
  case Note::Kind::month:
    output_.write(note.day, line("month: ", note.text));
    return false;
  case Note::Kind::dayFile:
    output_.write(note.day, line("\tidx: ", note.text.substr(note.text.find('/') + 1)));
    return false;
  case Note::Kind::statement: {
    // A record's lines go out in one write with its statement, right before it runs.
    std::string lines;
    if (!note.why.empty())
      lines += line("\t\tpageFileName: ", note.why);
    for (const std::string &ref : note.refs)
      lines += line("\t\tref: ", ref);
    output_.write(note.day, lines + line("", note.text));
    return false;
  }
  case Note::Kind::stored:
    if (telling_ == Telling::storedLines)
      output_.write(note.day, line("\t\tstored: ", std::to_string(note.count) + " records"));
    break;
  case Note::Kind::skipped:
    output_.write(note.day, line("\t\talready loaded, skipped", note.why));
    break;
  case Note::Kind::partly:
    output_.write(note.day, line("\t\tpartly loaded: ", note.why));
    break;
  case Note::Kind::shared:
    output_.write(note.day, line("\t\tleft alone: ", note.why));
    break;
  case Note::Kind::replaced:
    output_.write(note.day, line("\t\tstored anew, as it was ", note.why));
    return false;
  case Note::Kind::leftOut:
    output_.write(note.day, line("\t\tleft out: ", note.why));
    break;
  case Note::Kind::checked:
    // A day file unread is told whole by its left out line.
    if (note.why.empty())
      return false;
    output_.write(note.day, line("\t\t", note.why));
    break;
  default:
    return false;
  }
  // The day's outcome is told: the days after it may go out.
  return true;
}

void RunReport::dayFileHandedOut(long long day, const std::string &file)
{
  if (reportFile_)
    reportFile_->dayFile(day, file);
}

void RunReport::dayFileTakenBack(long long day)
{
  if (reportFile_)
    reportFile_->forget(day);
}
