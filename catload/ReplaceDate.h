// One date of a --replace run, all of its day files in one transaction
// under the date's lock: judged as --check judges it, by its rows, and then
// left out when held, left alone when another system shares it (records
// carry no system id), or else stored anew: this system's day rows of the
// date and the date's records deleted, then its day files stored.
#pragma once

#include <functional>
#include <string>
#include <vector>

class BulkDayWriter;
class DayWriter;
class Notes;
class Trace;
struct WalkStep;

// Runs the one loop over one day file with the writer, trace and notes given.
using WalkDay = std::function<void(const WalkStep &dayFile, DayWriter &writer, Trace &trace, Notes &notes)>;

// files: the date's day files in walk order.
void replaceDate(const std::vector<const WalkStep *> &files, BulkDayWriter &writer, Trace &trace, Notes &notes,
                 const std::string &systemId, const WalkDay &walkDay);
