#include "StandardOutput.h"

#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>
#include <streambuf>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "StopSignals.h"

namespace {

using Clock = std::chrono::steady_clock;

class BoundedOutput : public std::streambuf {
public:
  BoundedOutput() { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
  int_type overflow(int_type c) override
  {
    if (!flushBuffer())
      return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override { return flushBuffer() ? 0 : -1; }

private:
  // What is held goes out; on failure it is dropped.
  bool flushBuffer()
  {
    const bool written = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_, buffer_ + sizeof buffer_);
    return written;
  }

  bool writeAll(const char *data, std::size_t size)
  {
    while (size > 0) {
      const ssize_t written = ::write(STDOUT_FILENO, data, size);
      if (written > 0) {
        data += written;
        size -= static_cast<std::size_t>(written);
      } else if (written == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) || !waitForRoom()) {
        return false;
      }
    }
    return true;
  }

  // Whether to write again, after a write broken off or refused for want of room.
  bool waitForRoom()
  {
    if (!stopRequested()) {
      // A descriptor handed down non-blocking is waited on as a blocking one
      // would be; in slices, so that a stop coming meanwhile is seen.
      waitWritable(std::chrono::milliseconds(100));
      return true;
    }
    // Still blocking after the stop (a terminal, not a pipe): the next write
    // could wait for ever.
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0)
      return false;
    const Clock::time_point now = Clock::now();
    if (!deadline_)
      deadline_ = now + std::chrono::seconds(stopWaitSeconds);
    if (now >= *deadline_)
      return false;
    waitWritable(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now) +
                 std::chrono::milliseconds(1));
    return true;
  }

  // Returns when the pipe has room, is gone, the time passed or a signal came.
  static void waitWritable(std::chrono::milliseconds most)
  {
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    poll(&output, 1, static_cast<int>(most.count()));
  }

  char buffer_[8192];
  std::optional<Clock::time_point> deadline_;
};

} // namespace

void writeStandardOutputBounded()
{
  // Never deleted: std::cout is flushed at exit, whenever that comes.
  static BoundedOutput *const output = new BoundedOutput;
  std::cout.flush();
  std::cout.rdbuf(output);
}
