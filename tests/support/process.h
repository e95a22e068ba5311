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
  bool timedOut = false; // killed after ProcessOptions::timeoutSeconds
};

// Environment entries in `env` replace or add to the inherited environment;
// an entry with an empty value is still set (use `unset` to remove one).
struct ProcessOptions {
  // When not empty: the parameter file the tools read (QELDB_SECFILE).
  std::string secfile;
  std::string input;
  std::map<std::string, std::string> env;
  std::vector<std::string> unset;
  std::string workDir;
  // Run as user nobody when the tests run as root, so that file permissions apply.
  bool unprivileged = false;
  // Standard output goes to this file instead of being captured ("/dev/full").
  std::string stdoutPath;
  // Standard output is closed, as by ">&-".
  bool closeStdout = false;
  // When not -1: standard output is this descriptor of the test's, such as
  // the write end of a pipe it holds.
  int stdoutFd = -1;
  // When not 0: files may grow to this many bytes; past it a write fails
  // (SIGXFSZ ignored), as on a full disk.
  long long fileSizeLimit = 0;
  // A program still running after this long is killed, so that a hang fails
  // the test instead of stalling the suite.
  int timeoutSeconds = 120;
  // When not 0: the address space limit in bytes (not applied in sanitizer
  // builds, whose shadow memory needs far more).
  long long memoryLimit = 0;
};

ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options = {});

// The lines of what a tool wrote, without their line ends.
std::vector<std::string> lines(const std::string &text);
// catload's standard error without the line that ends a run ("catload: 3
// days stored, 0 skipped, 150 records, 0.1 s", with the days replaced, stored
// with the server's warning, partly loaded, shared or left out when there are
// such days); the text as it is when it does not end with one.
std::string withoutRunSummary(const std::string &err);
// How often `part` stands in `text`, overlaps counted.
std::size_t occurrences(const std::string &text, const std::string &part);

// Runs one of the project's tools: `binary` with `args`.
ProcessResult runTool(const std::string &binary, const std::vector<std::string> &args,
                      const ProcessOptions &options = {});

// The options of most tool runs: a parameter file and, for usermint, its
// answers; or a parameter file added to other options.
ProcessOptions withSecfile(const std::string &secfile, const std::string &input = "");
ProcessOptions withSecfile(const std::string &secfile, ProcessOptions options);

// Runs `body` in a forked child (as user nobody when the tests run as root)
// and returns the child's exit status, decoded as runProcess decodes it.
int runInChild(bool unprivileged, int (*body)(void *), void *context);

// A program left running while the test acts on it. Its standard output and
// error go to files, so they can be read while it runs.
class BackgroundProcess {
public:
  BackgroundProcess(const std::vector<std::string> &argv, const ProcessOptions &options,
                    const std::string &outputPath);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess &) = delete;
  BackgroundProcess &operator=(const BackgroundProcess &) = delete;

  std::string outputSoFar() const;
  void signal(int number);
  // Waits, for at most twenty seconds, until a signal sent is taken by the
  // program: no longer pending for it, its handler begun.
  void waitUntilTaken(int number) const;
  int pid() const { return pid_; }
  // Waits for the program to end; still running after the options'
  // timeoutSeconds (counted from this call), it is killed.
  ProcessResult wait();

private:
  int pid_ = -1;
  std::string outputPath_;
  int timeoutSeconds_ = 120;
};

} // namespace testkit
