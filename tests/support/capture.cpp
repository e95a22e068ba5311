/*
 * Runs a callback in a forked child and turns its end into one status number.
 */
#include "capture.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

int runInChild(bool unprivileged, int (*body)(void *), void *context)
{
  std::cout.flush();
  std::cerr.flush();
  pid_t pid = fork();
  if (pid == 0) {
    // setuid comes last, as the two calls before it need root.
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(125);
    _exit(body(context));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace testkit
