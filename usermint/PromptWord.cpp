#include "PromptWord.h"

#include <iostream>

#include "TerminalEcho.h"

bool promptWord(AnswerReader &input, const std::string &prompt, std::string &answer, bool hidden)
{
  if (!hidden) {
    std::cout << prompt << std::flush;
    return input.readWord(answer);
  }
  // Echo goes off before the prompt shows, so nothing typed after it is echoed.
  EchoOff quiet;
  std::cout << prompt << std::flush;
  return input.readWord(answer);
}
