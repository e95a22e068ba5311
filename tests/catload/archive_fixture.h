// What the tests of storing, checking and mending an archive share: records
// numbered so that each column tells them apart, the trace line after a day
// file's, and what the database holds per index date.
#pragma once

#include <map>
#include <string>

#include "databases.h"
#include "index_fixture.h"

namespace archive {

fixture::IndexRecord record(int n, const std::string &pageFile = "");
// The trace's line right after "\tidx: dayFile".
std::string lineAfter(const std::string &out, const std::string &dayFile);
// Day rows and record rows per index date.
std::map<std::string, std::pair<long, long>> heldByDate(const testkit::ScratchDatabase &db);

} // namespace archive
