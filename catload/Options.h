// catload's command line: [--bulk [--jobs N]] [--skip-loaded] [--keep-going] [--quiet] [--report FILE] [--]
// SYSTEM INDEXDIR, or --check [--jobs N] [--quiet] [--report FILE] [--] SYSTEM INDEXDIR; --replace instead
// of --skip-loaded.
#pragma once

#include <optional>
#include <string>

struct CommandLine {
  std::string systemId;
  std::string indexDir;
  bool bulk = false;       // write whole days through the database's bulk path
  bool skipLoaded = false; // leave out days the database already holds
  bool keepGoing = false;  // leave out day files that cannot be read whole, and go on
  bool check = false;      // compare the archive with the tree, storing nothing
  bool replace = false;    // store anew the dates the archive does not hold as the tree has them
  bool quiet = false;      // nothing on standard error when all is well
  std::string report;      // the run's account, a JSON object a line, goes to this file
  int jobs = 1;            // with bulk: connections storing days at once
};

// The most connections --jobs opens.
constexpr int maxJobs = 64;

// Empty when the usage line is due. Options come first, as POSIX getopt has
// them: every argument that begins with "--" is one, up to the first operand
// or a "--" that ends them, so a system id that begins with "--" is given
// after "--". --jobs takes its number as the next argument or after "=".
std::optional<CommandLine> parseCommandLine(int argc, const char *const argv[]);
