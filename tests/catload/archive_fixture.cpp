#include "archive_fixture.h"

#include <algorithm>
#include <filesystem>
#include <regex>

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

std::vector<std::string> listedDates(const std::string &month)
{
  std::vector<std::string> dates;
  for (const auto &entry : std::filesystem::directory_iterator(month))
    if (!entry.is_directory()) // a day's page folder is no day file
      dates.push_back(month.substr(month.size() - 6) + entry.path().filename().string().substr(0, 2));
  return dates;
}

std::vector<std::string> walkOrder(const std::string &root)
{
  std::vector<std::string> dates;
  for (const auto &month : std::filesystem::directory_iterator(root)) {
    const std::vector<std::string> days = listedDates(month.path().string());
    dates.insert(dates.end(), days.begin(), days.end());
  }
  return dates;
}

std::string dayFile(const std::string &root, const std::string &indexDate)
{
  return root + "/" + indexDate.substr(0, 6) + "/" + indexDate.substr(6) + ".idx";
}

std::set<std::string> toldStored(const std::string &text, const std::vector<std::string> &order)
{
  std::set<std::string> told;
  if (text.find("No day of this run was stored.\n") != std::string::npos)
    return told;
  std::smatch match;
  const std::regex before(
      "The days before the (?:failure|stop) are stored: ([0-9]+) \\((?:first )?([0-9]+)(?:, last ([0-9]+), in the order taken)?\\)\\.");
  if (std::regex_search(text, match, before)) {
    const auto first = std::find(order.begin(), order.end(), match[2].str());
    const auto last = std::find(order.begin(), order.end(), match[3].matched ? match[3].str() : match[2].str());
    if (first != order.end() && last != order.end())
      told.insert(first, last + 1);
    EXPECT_EQ(std::to_string(told.size()), match[1].str()) << text;
  }
  const std::regex after("Stored after it too: ([0-9, ]+)\\.");
  if (std::regex_search(text, match, after)) {
    const std::string list = match[1].str();
    for (std::size_t at = 0; at < list.size(); at += 10)
      told.insert(list.substr(at, 8));
  }
  return told;
}

std::set<std::string> toldInDoubt(const std::string &text)
{
  std::set<std::string> told;
  std::smatch match;
  const std::regex named("Whether the days? ([0-9, ]+) (?:was|were) stored is not known");
  if (std::regex_search(text, match, named)) {
    const std::string list = match[1].str();
    for (std::size_t at = 0; at < list.size(); at += 10)
      told.insert(list.substr(at, 8));
  }
  return told;
}

} // namespace archive
