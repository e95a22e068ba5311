#include "PromptWord.h"

#include <iostream>

#include "TerminalEcho.h"

namespace {

bool readAnswer(AnswerReader &input, std::string &answer, AnswerForm form)
{
  if (form == AnswerForm::word)
    return input.readWord(answer);
  return input.readLine(answer, form == AnswerForm::restOfLine);
}

} // namespace

bool promptWord(AnswerReader &input, const std::string &prompt, std::string &answer, AnswerForm form, bool hidden)
{
  if (!hidden) {
    std::cout << prompt << std::flush;
    return readAnswer(input, answer, form);
  }
  // Echo goes off before the prompt shows, so nothing typed after it is echoed.
  EchoOff quiet;
  std::cout << prompt << std::flush;
  return readAnswer(input, answer, form);
}
