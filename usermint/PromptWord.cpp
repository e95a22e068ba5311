#include "PromptWord.h"

#include <csignal>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace {

termios savedTerminal;
volatile sig_atomic_t echoIsOff = 0;

void restoreEcho()
{
  if (echoIsOff) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    echoIsOff = 0;
  }
}

// An interrupt while a password is being typed must not leave the terminal mute.
void restoreAndDie(int signalNumber)
{
  restoreEcho();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

class EchoOff {
public:
  EchoOff()
  {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
      return;
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::signal(SIGINT, restoreAndDie);
    std::signal(SIGTERM, restoreAndDie);
    std::signal(SIGHUP, restoreAndDie);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0)
      echoIsOff = 1;
  }
  ~EchoOff()
  {
    if (echoIsOff) {
      restoreEcho();
      // The typed line end was not echoed either.
      std::cout << std::endl;
    }
  }
  EchoOff(const EchoOff &) = delete;
  EchoOff &operator=(const EchoOff &) = delete;
};

} // namespace

std::string promptWord(const std::string &prompt, bool hidden)
{
  std::string word;
  if (hidden) {
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    EchoOff quiet;
    std::cout << prompt << std::flush;
    std::cin >> word;
  } else {
    std::cout << prompt << std::flush;
    std::cin >> word;
  }
  return word;
}
