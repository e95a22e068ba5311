#include "StdStreams.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

void keepStandardDescriptorsOpen()
{
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1)
      continue;
    // open() hands out the lowest free number, which is this one. Opened for
    // reading only, so that writing to a closed output still fails as it did.
    const int nullFd = open("/dev/null", O_RDONLY);
    if (nullFd != fd) {
      if (nullFd >= 0)
        close(nullFd);
      _exit(255);
    }
  }
}

bool outputWritten()
{
  std::cout.flush();
  return std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

bool outputIsTerminal()
{
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

bool errorIsTerminal()
{
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  return terminal;
}

std::string masked(std::string text)
{
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '?';
  return text;
}

std::string shownText(const std::string &text)
{
  return outputIsTerminal() ? masked(text) : text;
}
