// --help and --version, answered the same way by every tool.
#pragma once

// When the only argument is "--help" or "--version", writes the tool's help
// text, or its name and the project's version, to standard output and ends the
// program with status 0 (1 when the text could not be written). Any other
// command line returns at once and the tool goes on as it always has; a file
// really named --help is still reached as ./--help.
void answerInfoOption(const char *tool, int argc, char *argv[]);
