// The dialogue of usermint: one answer per prompt from standard input.
#pragma once

#include <string>

#include "AnswerReader.h"

// How an answer ends: at white space (a word), at the line end (the line as
// typed, blanks included), or at the line end with the blanks around it
// dropped (the rest of the line).
enum class AnswerForm { word, line, restOfLine };

// Writes the prompt, then reads one answer of the given form from `input`
// into `answer`. False when input ended before the answer began. With
// `hidden` and a terminal on standard input, the answer is not echoed.
bool promptWord(AnswerReader &input, const std::string &prompt, std::string &answer, AnswerForm form,
                bool hidden = false);
