#include "AnswerReader.h"

#include "SecretText.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

bool isWhiteSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

bool AnswerReader::nextByte(char &c)
{
  while (next_ == end_ && !ended_) {
    const ssize_t got = read(STDIN_FILENO, buffer_, sizeof buffer_);
    if (got > 0) {
      next_ = 0;
      end_ = static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Standard input was handed over non-blocking: wait for it like a blocking read would.
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (poll(&input, 1, -1) < 0 && errno != EINTR)
        ended_ = true;
    } else {
      ended_ = true; // end of input, or a descriptor that cannot be read
    }
  }
  if (next_ == end_)
    return false;
  c = buffer_[next_++];
  return true;
}

bool AnswerReader::readWord(std::string &word)
{
  wipeText(word);
  char c = 0;
  do {
    if (!nextByte(c))
      return false;
  } while (isWhiteSpace(c));
  do {
    appendWiping(word, c);
  } while (nextByte(c) && !isWhiteSpace(c));
  c = 0;
  return true;
}

bool AnswerReader::readLine(std::string &line, bool trimBlanks)
{
  wipeText(line);
  char c = 0;
  do {
    if (!nextByte(c))
      return false;
  } while (c == '\n' || (trimBlanks && isWhiteSpace(c)));
  do {
    appendWiping(line, c);
  } while (nextByte(c) && c != '\n');
  c = 0;
  if (trimBlanks) {
    const std::size_t end = line.find_last_not_of(" \t\r\v\f");
    line.erase(end == std::string::npos ? 0 : end + 1);
  }
  return true;
}

void AnswerReader::wipe()
{
  explicit_bzero(buffer_, sizeof buffer_);
  next_ = end_ = 0;
}
