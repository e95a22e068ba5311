// How the tools fail.
//
// Library code throws and does not print: libcatalog and libqeldb throw a
// std::string that holds the whole message ("Failed to open: PATH", "Unable
// to open: PATH"), and the tools' own parts throw a std::string the same way
// for what they find wrong in their input. The database client library's
// exceptions (std::exception) pass through unchanged. (TDatabase's own lines
// on a statement or connection that failed are the exception: the archive's
// tools have always printed them where they happen, and go on.)
//
// Each tool's main catches in one place, reports the failure through the
// functions below, then says what the failure left stored where that is
// its to say, and ends with failureStatus.
#pragma once

#include <exception>
#include <string>

// -1: seen as 255 by the shell.
constexpr int failureStatus = -1;

// Writes the message that ends a failed run to standard output. When standard
// output is not a terminal the line also goes to standard error, prefixed with
// the tool's name, so that a person at the terminal sees why the run stopped.
void reportFailure(const char *tool, const std::string &message);

// The client library's message as one line: the server's message and the
// lines it adds (DETAIL, CONTEXT) joined, without the line end it closes with.
std::string clientMessage(const std::exception &error);

// Reports what was thrown: a std::string through reportFailure, the client
// library's exception as "tool: message" on standard error, anything else
// as an unexpected failure.
void reportCaught(const char *tool, const std::exception_ptr &failure);

// Writes the tool's usage line (the first line of its --help text) to
// standard output; returns failureStatus.
int usage(const char *tool);
