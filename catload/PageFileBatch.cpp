#include "PageFileBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unistd.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>

namespace {

// Tags of the completions each file gives.
enum class Op : unsigned { open, close };
constexpr unsigned ops = 2;
constexpr unsigned is(Op op) { return static_cast<unsigned>(op); }
std::uint64_t tag(std::size_t slot, Op op) { return slot * ops + is(op); }

} // namespace

long readWholeFile(int fd, char *bytes, std::size_t room)
{
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
    return -1;
  ssize_t got;
  do
    got = ::read(fd, bytes, room);
  while (got < 0 && errno == EINTR);
  return got == opened.st_size ? static_cast<long>(got) : -1;
}

// The ring: room for one request for every file of a batch.
struct PageFileBatch::Ring {
  io_uring ring{};
  bool ready = false;

  Ring()
  {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    // ThreadSanitizer sees no descriptor the kernel opens or closes for the
    // ring, and takes a new one for the one closed before it: its build reads
    // the plain way.
    return;
#endif
#endif
    // Every request of a batch goes in, even after one that fails.
    ready = io_uring_queue_init(static_cast<unsigned>(capacity), &ring, IORING_SETUP_SUBMIT_ALL) == 0;
  }
  ~Ring()
  {
    if (ready)
      io_uring_queue_exit(&ring);
  }
};

PageFileBatch::PageFileBatch() : ring_(std::make_unique<Ring>())
{
  if (!ring_->ready)
    ring_.reset();
}

PageFileBatch::~PageFileBatch() = default;

PageFileBatch &PageFileBatch::ofThisThread()
{
  thread_local PageFileBatch batch;
  return batch;
}

// Two rounds through the ring, one system call each: the files are opened,
// then closed. In between, each one opened is looked at (fstat) and, when it
// is a plain file, read, by a system call of its own on this thread: both
// cost the kernel less so than as requests of the ring (a statx through the
// ring is done by a thread of its own; a read there takes memory of its own
// and a timer against a file whose read would wait). A plain file opened
// without blocking is read at once, so nothing here waits. A FIFO or a
// device put in place of a listed page file since the listing is not read
// here: the plain way refuses it.
void PageFileBatch::read(int dirFd, const std::vector<const std::string *> &names, std::size_t longest,
                         bool noAtime)
{
  ++batches_;
  const std::size_t count = std::min(names.size(), capacity);
  for (std::size_t i = 0; i < count; ++i)
    got_[i] = -1;
  if (!ring_ || count == 0)
    return;
  if (slotBytes_ < longest + 1) {
    // Left uninitialised: only what a read fills is looked at, and pages
    // never written take no memory.
    slotBytes_ = longest + 1;
    buffers_.reset(new char[capacity * slotBytes_]);
  }
  io_uring &ring = ring_->ring;
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noAtime ? O_NOATIME : 0);
  int fds[capacity];
  for (std::size_t i = 0; i < count; ++i) {
    fds[i] = -1;
    io_uring_sqe *open = io_uring_get_sqe(&ring);
    io_uring_prep_openat(open, dirFd, names[i]->c_str(), flags, 0);
    io_uring_sqe_set_data64(open, tag(i, Op::open));
  }
  if (!complete(static_cast<unsigned>(count), [&](std::size_t slot, unsigned op, int res) {
        if (op == is(Op::open) && res >= 0)
          fds[slot] = res;
      })) {
    closeAll(fds, count);
    return;
  }
  long lengths[capacity];
  unsigned closes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    lengths[i] = -1;
    if (fds[i] < 0)
      continue;
    lengths[i] = readWholeFile(fds[i], buffers_.get() + i * slotBytes_, slotBytes_);
    io_uring_sqe *end = io_uring_get_sqe(&ring);
    io_uring_prep_close(end, fds[i]);
    io_uring_sqe_set_data64(end, tag(i, Op::close));
    ++closes;
  }
  bool nothingTaken = false;
  const bool done = complete(
      closes,
      [&](std::size_t slot, unsigned op, int) {
        if (op == is(Op::close))
          fds[slot] = -1;
      },
      &nothingTaken);
  // Should the ring fail us here, the closes it took may still be done by
  // the kernel: their descriptors are not closed again. Closes it never
  // took are this thread's to do.
  if (!done) {
    if (nothingTaken)
      closeAll(fds, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    got_[i] = lengths[i];
}

// Submits `requests` and takes every completion, handing each to `each`.
// False when the ring itself fails us: this batch and every later page
// file then go the plain way.
bool PageFileBatch::complete(unsigned requests, const std::function<void(std::size_t, unsigned, int)> &each,
                             bool *nothingTaken)
{
  io_uring &ring = ring_->ring;
  int submitted;
  do
    submitted = io_uring_submit_and_wait(&ring, requests);
  while (submitted == -EINTR);
  unsigned left = submitted > 0 ? static_cast<unsigned>(submitted) : 0;
  while (left > 0) {
    io_uring_cqe *done = nullptr;
    const int waited = io_uring_wait_cqe(&ring, &done);
    if (waited == -EINTR)
      continue;
    if (waited < 0)
      break;
    const std::uint64_t what = io_uring_cqe_get_data64(done);
    if (what / ops < capacity)
      each(static_cast<std::size_t>(what / ops), static_cast<unsigned>(what % ops), done->res);
    io_uring_cqe_seen(&ring, done);
    --left;
  }
  if (left == 0 && submitted == static_cast<int>(requests))
    return true;
  if (nothingTaken)
    *nothingTaken = submitted < 0;
  for (std::size_t i = 0; i < capacity; ++i)
    got_[i] = -1;
  ring_.reset();
  return false;
}

void PageFileBatch::closeAll(const int *fds, std::size_t count)
{
  for (std::size_t i = 0; i < count; ++i)
    if (fds[i] >= 0)
      ::close(fds[i]);
}
