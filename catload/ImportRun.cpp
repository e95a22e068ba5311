#include "ImportRun.h"

#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

#include <TBulkWriter.hxx>
#include <qeldb>

#include "BulkImport.h"
#include "IndexTree.h"
#include "LoadedDays.h"
#include "Progress.h"
#include "TreeSummary.h"

std::string importTreeWithOptions(TDatabase &db, const CommandLine &line, const RunHooks &hooks)
{
  const TreeSummary tree = summarizeTree(line.indexDir);
  std::optional<LoadedDays> loaded;
  if (line.skipLoaded)
    loaded.emplace(db, line.systemId, tree);
  // Taken over only after the counts: they run through the database's own queries.
  std::unique_ptr<TBulkWriter> writer;
  if (line.bulk)
    writer = std::make_unique<TBulkWriter>(db);

  Progress progress(tree.dayFiles, tree.records);
  const bool outputOnTerminal = isatty(STDOUT_FILENO) == 1;
  auto trace = [&](const std::string &prefix, const std::string &text) {
    if (outputOnTerminal)
      progress.clear();
    hooks.trace(prefix, text);
  };

  std::set<std::string> partlyLoaded;
  for (const std::string &month : getMonths(line.indexDir)) {
    trace("month: ", month);
    for (const std::string &fileName : getIdxFiles(line.indexDir + "/" + month)) {
      trace("\tidx: ", fileName);
      const std::string indexDate = indexDateOf(month, fileName);
      const auto counted = tree.recordsByFile.find(month + "/" + fileName);
      const long long fileRecords = counted == tree.recordsByFile.end() ? 0 : counted->second;
      const DayLoad state = loaded ? loaded->state(indexDate) : DayLoad::absent;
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
        const long long stored = importDayFileBulk(*writer, line.systemId, line.indexDir, month, fileName, progress);
        trace("\t\tstored: ", std::to_string(stored) + " records");
      } else {
        progress.clear();
        hooks.importDay(month, fileName);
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
