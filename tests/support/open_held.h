// A file that no other process can open while the test holds it: the open
// waits, as on a volume that does not answer, so that a run can be held at
// a day of the test's choosing instead of raced. A write lease: the kernel
// breaks it by itself after /proc/sys/fs/lease-break-time (45 s by default).
#pragma once

#include <csignal>
#include <string>

namespace testkit {

class OpenHeld {
public:
  // Throws when the file cannot be held (open elsewhere, or no leases here).
  explicit OpenHeld(const std::string &path);
  ~OpenHeld();
  OpenHeld(const OpenHeld &) = delete;
  OpenHeld &operator=(const OpenHeld &) = delete;

  // Another process waits to open the file.
  bool waitedFor() const;
  // Waits, for at most `seconds`, until another process waits to open it.
  bool waitUntilWaitedFor(int seconds) const;
  // Lets the opens waiting, and those to come, go on.
  void release();

private:
  int fd_ = -1;
  // The lease's break is told by SIGIO, which would end the test: ignored meanwhile.
  struct sigaction before_ {};
};

} // namespace testkit
