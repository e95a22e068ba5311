// Keeping a typed password out of places it could be read from later: freed
// memory, stale buffers and core files.
#pragma once

#include <string>

// A password in one buffer that is never copied or moved and is wiped when it
// is reused (see appendWiping) and when it is released.
class SecretText {
public:
  SecretText() = default;
  ~SecretText() { wipe(); }
  SecretText(const SecretText &) = delete;
  SecretText &operator=(const SecretText &) = delete;

  std::string &text() { return text_; }
  const std::string &text() const { return text_; }
  // Zeroes every byte of the buffer, not just the text in use, and empties it.
  void wipe();

private:
  std::string text_;
};

// Zeroes the whole buffer of `text`, the small-string area inside the object
// included, and leaves it empty.
void wipeText(std::string &text);

// Appends `c`. When the buffer has to grow, the text moves to a larger one
// and the old one is wiped before it is freed, so that no freed memory holds
// part of a password.
void appendWiping(std::string &text, char c);

// Makes sure no core file is written for this process: it holds a password
// in memory for part of its run.
void keepSecretsOutOfCoreFiles();
