// Reads a batch of page files of one folder: the kernel opens them all for
// one system call, and closes them all for another, through io_uring; each
// one opened is looked at and read by a system call of its own in between.
// A batch of n files costs 2n + 2 system calls where the plain way costs 4n.
// Where io_uring cannot be had (an old kernel, a sandbox that forbids it),
// nothing is read here and every page file takes the plain way.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One read of an opened page file, when it gives the whole file: its
// length. Below 0 when what was opened is no regular file (a FIFO would hand
// over whatever its writer wrote), or the read is not the size the file says
// it has (a file of the kernel's, linked in from /proc or /sys): the careful
// way then says why. `room` must exceed the longest page file, so that a
// longer one tells.
long readWholeFile(int fd, char *bytes, std::size_t room);

class PageFileBatch {
public:
  // At most this many files a batch.
  static constexpr std::size_t capacity = 32;

  // One ring a thread, made when first asked for: a tree of many small
  // days does not set one up for each.
  static PageFileBatch &ofThisThread();

  PageFileBatch();
  ~PageFileBatch();
  PageFileBatch(const PageFileBatch &) = delete;
  PageFileBatch &operator=(const PageFileBatch &) = delete;

  // Reads the files `names` (at most capacity) of the folder open as
  // `dirFd`, each up to `longest` bytes plus one. Opened as the plain way
  // opens them (without blocking; without the access time when noAtime).
  void read(int dirFd, const std::vector<const std::string *> &names, std::size_t longest, bool noAtime);
  // What the read of names[i] gave: its bytes, or below 0 when it was not
  // read (it failed, or io_uring is not at hand): the plain way then says why.
  long got(std::size_t i) const { return got_[i]; }
  // Counts the batches read: results are only good for the batch they came from.
  unsigned long long batches() const { return batches_; }
  const char *bytes(std::size_t i) const { return buffers_.get() + i * slotBytes_; }

private:
  // Submits `requests` and hands every completion on: slot, kind, result.
  // nothingTaken, when given: set when the ring failed before it took any
  // request, so that none of them will ever be done.
  bool complete(unsigned requests, const std::function<void(std::size_t, unsigned, int)> &each,
                bool *nothingTaken = nullptr);
  static void closeAll(const int *fds, std::size_t count);

  struct Ring;
  std::unique_ptr<Ring> ring_;
  std::unique_ptr<char[]> buffers_;
  std::size_t slotBytes_ = 0;
  long got_[capacity] = {};
  unsigned long long batches_ = 0;
};
