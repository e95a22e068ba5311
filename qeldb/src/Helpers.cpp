/*
 * Small free functions for files, number text, settings and SQL quoting, which keep no state
 * between calls and so need no order.
 */
#include "qeldb.hxx"

#include "Descriptors.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <sstream>

extern "C" bool FileExists(const char *FName)
{
  // Without blocking: opening a FIFO for reading would wait for a writer.
  return static_cast<bool>(UniqueFd(open(FName, O_RDONLY | O_NONBLOCK | O_CLOEXEC)));
}

std::string Itoa(int i)
{
  std::ostringstream Text;
  Text << i;
  return Text.str();
}

std::string SecFilePath()
{
  const char *FromEnv = std::getenv("QELDB_SECFILE");
  return FromEnv && *FromEnv ? FromEnv : "/home/korrin/qeldat/secfile";
}

std::string SqlText(const std::string &Text)
{
  std::string Literal;
  Literal.reserve(Text.size() + 2);
  Literal += '\'';
  for (char c : Text) {
    // An undoubled quote would end the literal early: O'Hara becomes 'O''Hara'. Other characters,
    // backslashes included, pass unchanged.
    if (c == '\'')
      Literal += '\'';
    Literal += c;
  }
  Literal += '\'';
  return Literal;
}
