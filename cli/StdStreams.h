// The standard streams of a tool: kept open, checked after writing, and what
// may be shown on a terminal. How a failed run is reported: Failure.h.
#pragma once

#include <string>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the tool opens later can take their place (a listing written into
// the index file, a trace into the server connection). Writes to a closed
// output then fail, as they would have.
void keepStandardDescriptorsOpen();

// Flushes standard output; false when anything written to it was lost.
bool outputWritten();

// True when standard output, or standard error, is a terminal (checked once).
bool outputIsTerminal();
bool errorIsTerminal();

// Text from a file as it may be shown: unchanged unless standard output is a
// terminal, where bytes below 0x20 and 0x7F are shown as '?' so that no
// escape sequence from a crafted file reaches the terminal.
std::string shownText(const std::string &text);
// The same, whatever the stream: bytes below 0x20 and 0x7F as '?'.
std::string masked(std::string text);
