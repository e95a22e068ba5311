/*
 * Turns a failure into a message for whoever ran the tool: reportCaught rethrows it to learn its
 * type, then sends strings to reportFailure and standard exceptions through clientMessage to
 * standard error.
 */
#include "Failure.h"

#include <iostream>

#include "StdStreams.h"
#include "ToolHelp.h"

void reportFailure(const char *tool, const std::string &message)
{
  std::cout << shownText(message) << std::endl;
  // The copy is masked only when standard error is a terminal, so a redirected log keeps the bytes
  // as given.
  if (!outputIsTerminal())
    std::cerr << tool << ": " << (errorIsTerminal() ? masked(message) : message) << std::endl;
}

std::string clientMessage(const std::exception &error)
{
  // The server's message, its DETAIL and CONTEXT lines joined into one line.
  std::string text;
  for (const char *c = error.what(); *c; ++c) {
    if (*c == '\n' || *c == '\r' || *c == '\t') {
      // Runs of breaks collapse: "a\n\tb" becomes "a b", and breaks before any text add nothing.
      if (!text.empty() && text.back() != ' ')
        text += ' ';
    } else {
      text += *c;
    }
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// failure must hold an exception; rethrowing a null pointer is undefined.
void reportCaught(const char *tool, const std::exception_ptr &failure)
{
  try {
    std::rethrow_exception(failure);
  } catch (const std::string &message) {
    reportFailure(tool, message);
  } catch (const std::exception &error) {
    // The client library's message goes to standard error, after the trace.
    std::cout.flush();
    std::cerr << tool << ": " << clientMessage(error) << std::endl;
  } catch (...) {
    std::cout.flush();
    std::cerr << tool << ": unexpected failure" << std::endl;
  }
}

int usage(const char *tool)
{
  const std::string help = toolHelp(tool);
  std::cout << help.substr(0, help.find('\n')) << std::endl;
  return failureStatus;
}
