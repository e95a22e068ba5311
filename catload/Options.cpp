#include "Options.h"

namespace {

bool isOption(const std::string &arg) { return arg == "--bulk" || arg == "--skip-loaded"; }

} // namespace

std::optional<CommandLine> parseCommandLine(int argc, const char *const argv[])
{
  const int args = argc - 1;
  if (args < 2 || args > 4)
    return std::nullopt;
  CommandLine line;
  const int optionCount = args - 2;
  for (int i = 1; i <= optionCount; ++i) {
    const std::string option = argv[i];
    bool *flag = option == "--bulk" ? &line.bulk : option == "--skip-loaded" ? &line.skipLoaded : nullptr;
    if (!flag || *flag)
      return std::nullopt; // not an option, or one given twice
    *flag = true;
  }
  line.systemId = argv[argc - 2];
  line.indexDir = argv[argc - 1];
  // "catload --bulk --skip-loaded DIR" lacks its system id; it must not load one named --skip-loaded.
  if (optionCount > 0 && isOption(line.systemId))
    return std::nullopt;
  return line;
}
