// What the tests of storing, checking and mending an archive share: records
// numbered so that each column tells them apart, the trace line after a day
// file's, what the database holds per index date, the walk's order of a
// tree, and what a failed run's last lines say it stored.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "databases.h"
#include "index_fixture.h"

namespace archive {

fixture::IndexRecord record(int n, const std::string &pageFile = "");
// The trace's line right after "\tidx: dayFile".
std::string lineAfter(const std::string &out, const std::string &dayFile);
// Day rows and record rows per index date.
std::map<std::string, std::pair<long, long>> heldByDate(const testkit::ScratchDatabase &db);
// The index dates of a month folder's day files in the order it lists them;
// and of a tree's, in the order the walk meets them: folders as they list.
std::vector<std::string> listedDates(const std::string &month);
std::vector<std::string> walkOrder(const std::string &root);
// The path of the day file "NN.idx" of an index date in a tree.
std::string dayFile(const std::string &root, const std::string &indexDate);
// The dates a failed run's last lines (its standard output, or its standard
// error) say it stored: from the first to the last before the failure in
// `order`, the walk's, and those named after it.
std::set<std::string> toldStored(const std::string &text, const std::vector<std::string> &order);
// The dates they name as of unknown outcome.
std::set<std::string> toldInDoubt(const std::string &text);

} // namespace archive
