// The server's warnings as notes: each warning the connection received
// since it was last asked, told as come in the day file the loop is at.
#pragma once

#include <vector>

#include "Notes.h"

class TDatabase;

std::vector<Note> serverWarningNotes(TDatabase &database, const WalkPosition &at);
