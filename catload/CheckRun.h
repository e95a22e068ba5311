// catload --check: the tree's days compared with the archive through the
// one loop (CheckDayWriter behind the leader and its workers), then the
// dates the archive holds for the system and the tree does not, and a
// summary. Nothing is written to the database.
#pragma once

#include "Options.h"

class ReportFile;
class TDatabase;

// The exit status of a check that could be made: 0 when the archive holds
// exactly what the tree holds, 1 when it does not, 2 when nothing was found
// different but a day file could not be read whole (it is named, and the
// check goes on past it). What keeps the check from being made (the
// database, or a folder of the tree, cannot be read) passes through.
int checkArchive(TDatabase &database, const CommandLine &line, ReportFile *report = nullptr);
