// The answers of the dialogue, read from standard input: a word, or a line.
#pragma once

#include <cstddef>
#include <string>

// Reads the descriptor itself rather than through a stream, so that the only
// copies of a typed password are the caller's text and this reader's buffer,
// and both are wiped.
class AnswerReader {
public:
  AnswerReader() = default;
  ~AnswerReader() { wipe(); }
  AnswerReader(const AnswerReader &) = delete;
  AnswerReader &operator=(const AnswerReader &) = delete;

  // Wipes `word`, skips white space (blank, tab, line end, carriage return,
  // vertical tab, form feed) and reads the bytes up to the next white space
  // or the end of input into `word`; the white space that ends the word is
  // taken too. False when input ends (or cannot be read) before a word
  // begins; from then on every call gives false.
  bool readWord(std::string &word);

  // Wipes `line`, skips line ends (empty lines) and, with `trimBlanks`, the
  // white space before the answer, and reads the bytes up to the next line
  // end or the end of input into `line`; the line end is taken too. With
  // `trimBlanks`, blanks, tabs and carriage returns at the end are dropped.
  // False when input ends (or cannot be read) before the answer begins.
  bool readLine(std::string &line, bool trimBlanks);

  // Forgets whatever was read ahead, wiping it.
  void wipe();

private:
  bool nextByte(char &c);

  char buffer_[4096];
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};
