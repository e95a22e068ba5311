#include "ImportRun.h"

#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

#include <TBulkWriter.hxx>
#include <qeldb>

#include "BulkImport.h"
#include "BulkReadAhead.h"
#include "LoadedDays.h"
#include "Progress.h"
#include "TreeSummary.h"

namespace {

DayLoad dayLoad(const std::optional<LoadedDays> &loaded, const std::string &indexDate)
{
  return loaded ? loaded->state(indexDate) : DayLoad::absent;
}

// The day files the import will store, in its order: those it does not skip,
// up to a month folder that cannot be listed, where the import stops.
std::vector<DayFileName> daysToStore(const TreeSummary &tree, const std::optional<LoadedDays> &loaded)
{
  std::vector<DayFileName> days;
  if (tree.unlistedTree)
    return days;
  for (const TreeSummary::Month &month : tree.months) {
    if (month.unlisted)
      break;
    for (const std::string &fileName : month.dayFiles)
      if (dayLoad(loaded, indexDateOf(month.name, fileName)) == DayLoad::absent)
        days.push_back({month.name, fileName});
  }
  return days;
}

} // namespace

std::string importTreeWithOptions(TDatabase &db, const CommandLine &line, const RunHooks &hooks)
{
  const TreeSummary tree = summarizeTree(line.indexDir);
  std::optional<LoadedDays> loaded;
  if (line.skipLoaded)
    loaded.emplace(db, line.systemId, tree);
  // Taken over only after the counts: they run through the database's own queries.
  std::unique_ptr<TBulkWriter> writer;
  std::unique_ptr<BulkReadAhead> reader;
  if (line.bulk) {
    writer = std::make_unique<TBulkWriter>(db);
    reader = std::make_unique<BulkReadAhead>(line.indexDir, daysToStore(tree, loaded));
  }

  Progress progress(tree.dayFiles, tree.records);
  const bool outputOnTerminal = isatty(STDOUT_FILENO) == 1;
  auto trace = [&](const std::string &prefix, const std::string &text) {
    if (outputOnTerminal)
      progress.clear();
    hooks.trace(prefix, text);
  };

  if (tree.unlistedTree)
    std::rethrow_exception(tree.unlistedTree);
  std::set<std::string> partlyLoaded;
  for (const TreeSummary::Month &month : tree.months) {
    trace("month: ", month.name);
    if (month.unlisted)
      std::rethrow_exception(month.unlisted);
    for (const std::string &fileName : month.dayFiles) {
      trace("\tidx: ", fileName);
      const std::string indexDate = indexDateOf(month.name, fileName);
      // Counted from this very listing, so every file has its count.
      const long long fileRecords = tree.recordsByFile.at(month.name + "/" + fileName);
      const DayLoad state = dayLoad(loaded, indexDate);
      if (state == DayLoad::loaded) {
        trace("\t\talready loaded, skipped", "");
        progress.daySkipped(fileRecords);
        continue;
      }
      if (state == DayLoad::partly) {
        trace("\t\tpartly loaded: ", std::to_string(loaded->held(indexDate).recordRows) + " of " +
                                          std::to_string(tree.recordsByDate.at(indexDate)) + " records");
        partlyLoaded.insert(indexDate);
        progress.daySkipped(fileRecords);
        continue;
      }
      if (writer) {
        const long long stored = importDayFileBulk(*writer, line.systemId, indexDate, *reader, progress);
        trace("\t\tstored: ", std::to_string(stored) + " records");
      } else {
        progress.clear();
        hooks.importDay(month.name, fileName);
        progress.recordsStored(fileRecords);
      }
      progress.dayDone();
    }
  }
  progress.clear();
  std::string message;
  for (const std::string &indexDate : partlyLoaded)
    message += (message.empty() ? "Partly loaded days left alone: " : ", ") + indexDate;
  return message;
}
