#include "ServerWarnings.h"

#include <qeldb>


std::vector<Note> serverWarningNotes(TDatabase &database, const WalkPosition &at)
{
  std::vector<Note> notes;
  for (std::string &warning : database.TakeServerWarnings()) {
    Note note{Note::Kind::warned, at.day, 0, at.dayFile};
    note.why = std::move(warning);
    note.date = at.indexDate;
    notes.push_back(std::move(note));
  }
  return notes;
}
