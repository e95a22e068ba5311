// Runs a built program as a child process and captures everything it writes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testkit {

struct ProcessResult {
  int status = -1;       // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Environment entries in `env` replace or add to the inherited environment;
// an entry with an empty value is still set (use `unset` to remove one).
struct ProcessOptions {
  std::string input;
  std::map<std::string, std::string> env;
  std::vector<std::string> unset;
  std::string workDir;
  // Run as user nobody when the tests run as root, so that file permissions apply.
  bool unprivileged = false;
};

ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options = {});

} // namespace testkit
