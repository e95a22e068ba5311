// A run with --bulk or --skip-loaded: the tree is counted first (for the
// progress display and the days already held), days the database holds are
// left out, and --bulk writes every day file whole through a TBulkWriter.
#pragma once

#include <functional>
#include <string>

#include "Options.h"

class TDatabase;

struct RunHooks {
  // Writes one trace line to standard output: the layout's own prefix, then
  // text that came from the tree.
  std::function<void(const std::string &prefix, const std::string &text)> trace;
  // Imports one day index file the default way, statement by statement.
  std::function<void(const std::string &month, const std::string &fileName)> importDay;
};

// Returns the message that ends the run with a failure when days were found
// partly loaded and left alone, empty otherwise. Whatever a day import
// throws passes through; the days committed before it stay.
std::string importTreeWithOptions(TDatabase &db, const CommandLine &line, const RunHooks &hooks);
