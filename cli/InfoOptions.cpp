#include "InfoOptions.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "StdStreams.h"
#include "ToolHelp.h"

void answerInfoOption(const char *tool, int argc, char *argv[])
{
  if (argc != 2)
    return;
  const std::string option = argv[1];
  if (option == "--help")
    std::cout << toolHelp(tool);
  else if (option == "--version")
    std::cout << tool << " (qel) " << QEL_VERSION << '\n';
  else
    return;
  if (outputWritten())
    std::exit(0);
  std::cerr << tool << ": standard output could not be written" << std::endl;
  std::exit(1);
}
