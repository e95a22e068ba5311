/*
 * Builds index records whose offsets differ by number, cuts single lines out of a run's trace, and
 * counts stored rows per index date.
 */
#include "archive_fixture.h"

namespace archive {

fixture::IndexRecord record(int n, const std::string &pageFile)
{
  // Record 3 covers offsets 300 to 399, so neighbouring records never overlap.
  return fixture::IndexRecord{static_cast<std::uint16_t>(n),
                     1,
                     static_cast<std::int16_t>(n),
                     100u * n,
                     100u * n + 99,
                     136,
                     {"R" + std::to_string(n), "C"},
                     "",
                     0,
                     pageFile};
}

std::string lineAfter(const std::string &out, const std::string &dayFile)
{
  const std::string head = "\tidx: " + dayFile + "\n";
  const std::size_t at = out.find(head);
  if (at == std::string::npos)
    return "(no " + dayFile + ")";
  const std::size_t from = at + head.size();
  // If no newline follows, substr clamps the huge count and returns the rest.
  return out.substr(from, out.find('\n', from) - from);
}

std::map<std::string, std::pair<long, long>> heldByDate(const testkit::ScratchDatabase &db)
{
  // operator[] starts both counts at zero, so a date in only one table still appears, with 0 for
  // the other.
  std::map<std::string, std::pair<long, long>> held;
  for (const auto &row : db.query("SELECT indexdate, count(*) FROM kr_mainindex_def GROUP BY indexdate"))
    held[row[0]].first = std::stol(row[1]);
  for (const auto &row : db.query("SELECT indexdate, count(*) FROM kr_mainindex GROUP BY indexdate"))
    held[row[0]].second = std::stol(row[1]);
  return held;
}

} // namespace archive
