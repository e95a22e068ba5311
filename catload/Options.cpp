#include "Options.h"

#include <vector>

std::optional<CommandLine> parseCommandLine(int argc, const char *const argv[])
{
  CommandLine line;
  std::vector<std::string> operands;
  bool optionsEnd = false;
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
    bool *flag = arg == "--bulk" ? &line.bulk : arg == "--skip-loaded" ? &line.skipLoaded : nullptr;
    if (!flag || *flag)
      return std::nullopt; // not an option of catload, or one given twice
    *flag = true;
  }
  if (operands.size() != 2)
    return std::nullopt;
  line.systemId = operands[0];
  line.indexDir = operands[1];
  return line;
}
