#include "process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iostream>
#include <regex>
#include <sstream>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testkit {
namespace {

// Does one read per call, so one busy stream cannot starve the other. End of file or a real error
// clears open; EINTR and EAGAIN leave it set for another try.
void drainInto(int fd, std::string &sink, bool &open)
{
  char buffer[65536];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0)
    sink.append(buffer, static_cast<std::size_t>(got));
  else if (got == 0 || (errno != EINTR && errno != EAGAIN))
    open = false;
}

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space
// for their shadow memory, more than any address space limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports sanitizers through __has_feature. The test stands in an #if of its own because a
// compiler without that macro could not parse the call.
constexpr bool sanitizerBuild = true;
#else
constexpr bool sanitizerBuild = false;
#endif
#else
constexpr bool sanitizerBuild = false;
#endif

void applyLimits(const ProcessOptions &options)
{
  if (options.fileSizeLimit > 0) {
    // An ignored signal stays ignored across execve, so in the program the write fails instead of
    // the signal killing it.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
      _exit(123);
  }
  if (options.memoryLimit > 0 && !sanitizerBuild) {
    const rlimit limit{static_cast<rlim_t>(options.memoryLimit), static_cast<rlim_t>(options.memoryLimit)};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
      _exit(123);
  }
}

// As root, the child gives up root for user nobody, so that file permissions apply.
void becomeNobody()
{
  // The user id goes last: once root is gone, the groups can no longer be changed.
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
    _exit(125);
}

void execChild(const std::vector<std::string> &argv, const ProcessOptions &options)
{
  applyLimits(options);
  if (options.closeStdout) {
    close(1);
  } else if (options.stdoutFd >= 0) {
    if (dup2(options.stdoutFd, 1) < 0)
      _exit(124);
  } else if (!options.stdoutPath.empty()) {
    const int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || dup2(out, 1) < 0)
      _exit(124);
  }
  for (const auto &name : options.unset)
    unsetenv(name.c_str());
  for (const auto &[name, value] : options.env)
    setenv(name.c_str(), value.c_str(), 1);
  if (!options.secfile.empty())
    setenv("QELDB_SECFILE", options.secfile.c_str(), 1);
  if (options.unprivileged)
    becomeNobody();
  if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0)
    _exit(126);
  std::vector<char *> args;
  for (const auto &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  execve(args[0], args.data(), environ);
  _exit(127);
}

std::string slurp(const std::string &path)
{
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return text;
  // From here on the name means this flag, not the function that opened the file.
  bool open = true;
  while (open)
    drainInto(fd, text, open);
  close(fd);
  return text;
}

// Exit status 3 gives 3; death by SIGKILL, signal 9, gives 137.
int decodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

} // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv, const ProcessOptions &options,
                                     const std::string &outputPath)
    : outputPath_(outputPath), timeoutSeconds_(options.timeoutSeconds)
{
  pid_ = fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((outputPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0)
      _exit(124);
    // A program that reads its input gets end of file at once. execChild comes after these, so its
    // options can still redirect or close standard output.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execChild(argv, options);
  }
}

BackgroundProcess::~BackgroundProcess()
{
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string BackgroundProcess::outputSoFar() const { return slurp(outputPath_); }

void BackgroundProcess::signal(int number)
{
  if (pid_ > 0)
    kill(pid_, number);
}

void BackgroundProcess::waitUntilTaken(int number) const
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    bool pending = false;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("ShdPnd:", 0) == 0)
        pending = (std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1;
    if (!pending) // taken, or the program has ended
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Checks every 10 ms, because waitpid has no time limit of its own. Call it once per object:
// afterwards pid_ is -1, which waitpid takes to mean any child.
ProcessResult BackgroundProcess::wait()
{
  ProcessResult result;
  int status = 0;
  // Counted from now: the time the test gave the program to end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
  for (;;) {
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_ || (ended < 0 && errno != EINTR))
      break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      result.timedOut = true;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The program is reaped and its number may be reused. With -1, signal() and the destructor do
  // nothing; kill(-1) would reach every process the test may signal.
  pid_ = -1;
  result.status = decodeStatus(status);
  result.out = slurp(outputPath_);
  result.err = slurp(outputPath_ + ".err");
  return result;
}

ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options)
{
  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare pipe ends out of the program; holding in[1] itself, it would
  // never see its input end. The copies made by dup2 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execChild(argv, options);
  }
  // While the parent held out[1] or err[1], reading would never reach end of file and the loop
  // below would run into its deadline.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  ProcessResult result;
  std::size_t written = 0;
  bool inOpen = true, outOpen = true, errOpen = true;
  if (options.input.empty()) {
    close(in[1]);
    inOpen = false;
  } else {
    // A blocking write of input larger than the pipe could hang both sides, with the program
    // itself blocked on output that nobody reads.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  // Set for the whole test process: writing to a program that has closed its input then returns
  // EPIPE.
  signal(SIGPIPE, SIG_IGN);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    // poll skips an entry whose descriptor is -1, so the array keeps its fixed places after the
    // input is closed.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inOpen ? in[1] : -1, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[0].revents)
      drainInto(out[0], result.out, outOpen);
    if (fds[1].revents)
      drainInto(err[0], result.err, errOpen);
    if (inOpen && fds[2].revents) {
      ssize_t put = write(in[1], options.input.data() + written, options.input.size() - written);
      if (put > 0)
        written += static_cast<std::size_t>(put);
      // A program may stop reading early. Counting the rest as written closes the pipe below, and
      // the run goes on collecting output.
      if (put < 0 && errno != EAGAIN && errno != EINTR)
        written = options.input.size();
      if (written == options.input.size()) {
        close(in[1]);
        inOpen = false;
      }
    }
  }
  if (inOpen)
    close(in[1]);
  close(out[0]);
  close(err[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = decodeStatus(status);
  return result;
}

std::string withoutRunSummary(const std::string &err)
{
  static const std::regex summary(R"(catload: \d+ days? stored, (?:\d+ replaced, )?(?:\d+ stored with the server's warning, )?\d+ skipped, (?:\d+ partly loaded, )?(?:\d+ shared, )?(?:\d+ left out, )?\d+ records, \d+\.\d s\n$)");
  std::smatch found;
  if (!std::regex_search(err, found, summary))
    return err;
  return err.substr(0, static_cast<std::size_t>(found.position(0)));
}

// The search resumes one character after each match: "aa" is found twice in "aaa".
std::size_t occurrences(const std::string &text, const std::string &part)
{
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b", and empty text gives no lines.
std::vector<std::string> lines(const std::string &text)
{
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

ProcessResult runTool(const std::string &binary, const std::vector<std::string> &args, const ProcessOptions &options)
{
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, options);
}

ProcessOptions withSecfile(const std::string &secfile, const std::string &input)
{
  ProcessOptions options;
  options.secfile = secfile;
  options.input = input;
  return options;
}

ProcessOptions withSecfile(const std::string &secfile, ProcessOptions options)
{
  options.secfile = secfile;
  return options;
}

int runInChild(bool unprivileged, int (*body)(void *), void *context)
{
  // Text still buffered would be copied into the child and could appear twice.
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    if (unprivileged)
      becomeNobody();
    // _exit skips the exit handlers and static destructors inherited from the test process. Just
    // the low 8 bits of the result reach the parent.
    _exit(body(context));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return decodeStatus(status);
}

} // namespace testkit
