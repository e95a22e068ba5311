#include "Options.h"

#include <cstdlib>
#include <vector>

namespace {

// A whole number of jobs from 1 to maxJobs, in plain decimal.
bool parseJobs(const std::string &text, int &jobs)
{
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  jobs = std::atoi(text.c_str());
  return jobs >= 1 && jobs <= maxJobs;
}

} // namespace

std::optional<CommandLine> parseCommandLine(int argc, const char *const argv[])
{
  CommandLine line;
  std::vector<std::string> operands;
  bool optionsEnd = false;
  bool jobsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnd || arg.compare(0, 2, "--") != 0) {
      operands.push_back(arg);
      optionsEnd = true; // options come before the operands
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (arg == "--keep-going") {
      if (line.keepGoing)
        return std::nullopt;
      line.keepGoing = true;
      continue;
    }
    if (arg == "--report" || arg.compare(0, 9, "--report=") == 0) {
      if (!line.report.empty())
        return std::nullopt;
      if (arg.size() > 8)
        line.report = arg.substr(9);
      else if (++i < argc)
        line.report = argv[i];
      if (line.report.empty())
        return std::nullopt;
      continue;
    }
    if (arg == "--jobs" || arg.compare(0, 7, "--jobs=") == 0) {
      if (jobsGiven)
        return std::nullopt;
      jobsGiven = true;
      std::string number;
      if (arg.size() > 6)
        number = arg.substr(7);
      else if (++i < argc)
        number = argv[i];
      if (!parseJobs(number, line.jobs))
        return std::nullopt;
      continue;
    }
    bool *flag = arg == "--bulk"          ? &line.bulk
                 : arg == "--skip-loaded" ? &line.skipLoaded
                 : arg == "--check"       ? &line.check
                 : arg == "--replace"     ? &line.replace
                 : arg == "--quiet"       ? &line.quiet
                                          : nullptr;
    if (!flag || *flag)
      return std::nullopt; // not an option of catload, or one given twice
    *flag = true;
  }
  // Jobs share the bulk path's days; the default run is one stream of statements.
  if (operands.size() != 2 || (jobsGiven && !line.bulk && !line.check))
    return std::nullopt;
  // A check stores nothing: no option of storing goes with it.
  if (line.check && (line.bulk || line.skipLoaded || line.replace))
    return std::nullopt;
  // --replace leaves held days out itself.
  if (line.replace && line.skipLoaded)
    return std::nullopt;
  line.systemId = operands[0];
  line.indexDir = operands[1];
  return line;
}
