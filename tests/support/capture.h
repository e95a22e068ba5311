// Captures what a library writes to std::cout and std::cerr within a scope.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace testkit {

class StreamCapture {
public:
  explicit StreamCapture(std::ostream &stream) : stream_(stream), saved_(stream.rdbuf(buffer_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(saved_); }
  StreamCapture(const StreamCapture &) = delete;
  StreamCapture &operator=(const StreamCapture &) = delete;
  std::string text() const { return buffer_.str(); }

private:
  std::ostream &stream_;
  std::ostringstream buffer_;
  std::streambuf *saved_;
};

} // namespace testkit
