/*
 * One scan of the arguments decides whether the call returns or prints its answer and ends the
 * process.
 */
#include "InfoOptions.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "StdStreams.h"
#include "ToolHelp.h"

namespace {

enum class InfoOption { none, help, version };

InfoOption infoOptionOf(int argc, char *argv[])
{
  // Index 0 is the program name. With "tool -- --help" the loop stops at 1 and the tool gets both
  // arguments.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0)
      break;
    if (std::strcmp(argv[i], "--help") == 0)
      return InfoOption::help;
    if (std::strcmp(argv[i], "--version") == 0)
      return InfoOption::version;
  }
  return InfoOption::none;
}

} // namespace

void answerInfoOption(const char *tool, int argc, char *argv[])
{
  switch (infoOptionOf(argc, argv)) {
  case InfoOption::none:
    return;
  case InfoOption::help:
    std::cout << toolHelp(tool);
    break;
  case InfoOption::version:
    std::cout << tool << " (qel) " << QEL_VERSION << '\n';
    break;
  }
  // The check flushes first, so a full disk that buffered writes had not yet met still gives
  // status 1.
  if (outputWritten())
    std::exit(0);
  std::cerr << tool << ": standard output could not be written" << std::endl;
  std::exit(1);
}
