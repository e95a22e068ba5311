// The terminal's echo, off while a password is typed.
#pragma once

// Turns echo off on the terminal on standard input for its lifetime; does
// nothing when standard input is no terminal. Until it ends, the terminal is
// given back as it was whenever the program ends by a signal (hang-up,
// interrupt, quit, termination) or is stopped (Ctrl-Z), and echo goes off
// again when the program is continued.
class EchoOff {
public:
  EchoOff();
  // Restores the terminal and writes the line end that was typed but not echoed.
  ~EchoOff();
  EchoOff(const EchoOff &) = delete;
  EchoOff &operator=(const EchoOff &) = delete;

private:
  bool handlersSet_ = false;
};
