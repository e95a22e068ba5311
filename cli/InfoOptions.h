// --help and --version, answered the same way by every tool.
#pragma once

// When an argument before the first "--" is "--help" or "--version" (the
// first of them counts), writes the tool's help text, or its name and the
// release's version, to standard output and ends the program with status 0
// (1 when the text could not be written), before anything else happens: no
// file is opened and no database is reached. Any other command line returns
// at once and the tool goes on as it always has, with all its arguments,
// "--" among them. A file really named --help is still reached as ./--help.
void answerInfoOption(const char *tool, int argc, char *argv[]);
