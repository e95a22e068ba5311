// The dialogue of usermint: one word per answer from standard input.
#pragma once

#include <string>

#include "AnswerReader.h"

// Writes the prompt, then reads one white-space-delimited word from `input`
// into `answer`. False when input ended before a word began. With `hidden`
// and a terminal on standard input, the answer is not echoed.
bool promptWord(AnswerReader &input, const std::string &prompt, std::string &answer, bool hidden = false);
