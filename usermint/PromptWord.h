// The dialogue of usermint: one word per answer from standard input.
#pragma once

#include <string>

// Writes the prompt, then reads one white-space-delimited word; empty at the
// end of input. With `hidden` and a terminal on standard input, the answer is
// not echoed.
std::string promptWord(const std::string &prompt, bool hidden = false);
