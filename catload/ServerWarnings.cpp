#include "ServerWarnings.h"

#include <qeldb>

#include "Trace.h"

std::vector<Note> serverWarningNotes(TDatabase &database, const Trace &trace)
{
  std::vector<Note> notes;
  for (std::string &warning : database.TakeServerWarnings()) {
    Note note{Note::Kind::warned, trace.day(), 0, trace.dayFile()};
    note.why = std::move(warning);
    note.date = trace.indexDate();
    notes.push_back(std::move(note));
  }
  return notes;
}
