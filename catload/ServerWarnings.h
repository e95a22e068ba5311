// The server's warnings as notes: each warning the connection received
// since it was last asked, told as come in the day file the trace is at.
#pragma once

#include <vector>

#include "Notes.h"

class TDatabase;
class Trace;

std::vector<Note> serverWarningNotes(TDatabase &database, const Trace &trace);
