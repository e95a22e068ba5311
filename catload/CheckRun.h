// catload --check: the tree's days compared with the archive through the
// one loop (CheckDayWriter behind the leader and its workers), then the
// dates the archive holds for the system and the tree does not, and a
// summary. Nothing is written to the database.
#pragma once

#include "Options.h"

class TDatabase;

// The exit status of a check that could be made: 0 when the archive holds
// exactly what the tree holds, 1 when not. What keeps the check from being
// made passes through.
int checkArchive(TDatabase &database, const CommandLine &line);
