// The standard streams of a tool: kept open, checked after writing, and the
// one way a failed run is reported.
#pragma once

#include <string>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the tool opens later can take their place (a listing written into
// the index file, a trace into the server connection). Writes to a closed
// output then fail, as they would have.
void keepStandardDescriptorsOpen();

// Flushes standard output; false when anything written to it was lost.
bool outputWritten();

// True when standard output is a terminal (checked once).
bool outputIsTerminal();

// Writes the message that ends a failed run to standard output. When standard
// output is not a terminal the line also goes to standard error, prefixed with
// the tool's name, so that a person at the terminal sees why the run stopped.
void reportFailure(const char *tool, const std::string &message);

// Text from a file as it may be shown: unchanged unless standard output is a
// terminal, where bytes below 0x20 and 0x7F are shown as '?' so that no
// escape sequence from a crafted file reaches the terminal.
std::string shownText(const std::string &text);
