// What storing days has to tell: what the walk came to, the statements run,
// the days stored, left out or of unknown outcome, and progress. Whoever
// stores days writes notes of what it did; the leader alone acts on them and
// words the trace (RunReport), so that the trace, the ledger and the
// progress display have one owner.
#pragma once

#include <functional>
#include <utility>
#include <string>
#include <vector>


// What a check found of one day file.
// unread: the day file could not be read whole, or another of its date
// could not, so that the date cannot be judged.
enum class CheckVerdict { held, missing, partly, different, unread };
constexpr int checkVerdicts = 5;

struct Note {
  enum class Kind {
    month,     // a month folder (text: its name) begins; `day` is the first day after it
    dayFile,   // `day` is the day file text (month/name), as the walk lists it
    dayOpened, // `day` is open: text, its index date; count, the records its header gives
    statement, // text: a statement of `day` about to run; of a record, why: its page
               // file name (empty when it names none), refs: its references
    committed, // `day` (text: its index date) made durable by a commit of its own
    stored,    // a day stored, count: its records
    skipped,   // `day` held whole and left out, count: its bytes; why: what else there is to say
    partly,    // `day` (text: its index date) partly held and left alone, count: its bytes;
               // why: what is held
    shared,    // `day` (text: its index date) of a date another system holds, left alone; why: what is held
    replaced,  // `day` (text: its index date) stored anew in place of what was held; why: as what it was
    inDoubt,   // text: an index date whose commit's outcome is unknown
    records,   // count: records written
    dayDone,   // count: the bytes of a day index file written
    leftOut,   // `day` not readable whole, left out; text: its month/file, why: the reason, count: its bytes
    checked,   // `day` (text: its index date) compared with the archive, count: a CheckVerdict;
               // why: what was found, empty for a day file unread (told as left out)
    warned,    // the server warned while `day` was stored or committed; text: its month/file,
               // date: its index date, why: the warning on one line
  };
  Kind kind;
  long long day = 0;
  long long count = 0;
  std::string text;
  std::string why = {};
  std::string date = {};
  std::vector<std::string> refs = {};
};

// Where the loop that writes notes is: the day of its last step and the day
// file open, for what the database says meanwhile (ServerWarnings.h).
struct WalkPosition {
  long long day = 1;
  std::string dayFile;   // month/file
  std::string indexDate; // its index date
};

// Notes as they are written: handed on at once (`direct`, on the leader's
// own thread) or kept until the writer's thread sends them.
class Notes {
public:
  using Direct = std::function<void(Note &&)>;
  explicit Notes(Direct direct = nullptr) : direct_(std::move(direct)) {}

  void add(Note note)
  {
    if (direct_)
      direct_(std::move(note));
    else
      kept_.push_back(std::move(note));
  }
  void add(Note::Kind kind, long long day, long long count = 0, std::string text = std::string())
  {
    add(Note{kind, day, count, std::move(text)});
  }
  std::vector<Note> take() { return std::exchange(kept_, {}); }

private:
  Direct direct_;
  std::vector<Note> kept_;
};
