// catload's command line: [--bulk] [--skip-loaded] SYSTEM INDEXDIR.
#pragma once

#include <optional>
#include <string>

struct CommandLine {
  std::string systemId;
  std::string indexDir;
  bool bulk = false;       // write whole days through the database's bulk path
  bool skipLoaded = false; // leave out days the database already holds
};

// Empty when the usage line is due. With exactly two arguments there are no
// options: a system id beginning with "--" is still a system id.
std::optional<CommandLine> parseCommandLine(int argc, const char *const argv[]);
