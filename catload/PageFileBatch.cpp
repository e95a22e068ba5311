#include "PageFileBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <liburing.h>

namespace {

// A read that has not ended by then is given up and left to the plain way,
// which tells why: a FIFO put in place of a page file after its folder was
// listed would wait for its writer, since io_uring waits for data where a
// plain read of a descriptor opened without blocking would not.
__kernel_timespec readTimeout{1, 0};

// Tags of the three completions each file gives.
enum class Op : unsigned { open, read, timeout };
std::uint64_t tag(std::size_t slot, Op op) { return slot * 4 + static_cast<unsigned>(op); }

} // namespace

// The ring, and a table of `capacity` file slots the kernel opens into: a
// file opened into a slot used before takes its place, so none is closed
// one by one; the ring's end closes the last ones.
struct PageFileBatch::Ring {
  io_uring ring{};
  bool ready = false;

  Ring()
  {
    // Every request of a batch goes in, even after one that fails.
    if (io_uring_queue_init(static_cast<unsigned>(capacity * 3), &ring, IORING_SETUP_SUBMIT_ALL) < 0)
      return;
    if (io_uring_register_files_sparse(&ring, capacity) < 0) {
      io_uring_queue_exit(&ring);
      return;
    }
    ready = true;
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
  const int flags = O_RDONLY | O_NONBLOCK | (noAtime ? O_NOATIME : 0);
  for (std::size_t i = 0; i < count; ++i) {
    // The three are linked: a failed open cancels its read, and the
    // timeout its read should it wait.
    io_uring_sqe *open = io_uring_get_sqe(&ring);
    io_uring_prep_openat_direct(open, dirFd, names[i]->c_str(), flags, 0, static_cast<unsigned>(i));
    open->flags |= IOSQE_IO_LINK;
    io_uring_sqe_set_data64(open, tag(i, Op::open));
    io_uring_sqe *read = io_uring_get_sqe(&ring);
    io_uring_prep_read(read, static_cast<int>(i), buffers_.get() + i * slotBytes_,
                       static_cast<unsigned>(slotBytes_), 0);
    read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
    io_uring_sqe_set_data64(read, tag(i, Op::read));
    io_uring_sqe *timeout = io_uring_get_sqe(&ring);
    io_uring_prep_link_timeout(timeout, &readTimeout, 0);
    io_uring_sqe_set_data64(timeout, tag(i, Op::timeout));
  }
  // Every request gives one completion, whatever became of it; all of them
  // are taken before the slots and buffers serve again.
  int submitted;
  do
    submitted = io_uring_submit_and_wait(&ring, static_cast<unsigned>(3 * count));
  while (submitted == -EINTR);
  std::size_t left = submitted > 0 ? static_cast<std::size_t>(submitted) : 0;
  while (left > 0) {
    io_uring_cqe *done = nullptr;
    const int waited = io_uring_wait_cqe(&ring, &done);
    if (waited == -EINTR)
      continue;
    if (waited < 0) {
      // Requests may still write into the buffers: they are left to them.
      buffers_.release();
      slotBytes_ = 0;
      break;
    }
    const std::uint64_t what = io_uring_cqe_get_data64(done);
    if (what % 4 == static_cast<unsigned>(Op::read) && what / 4 < count)
      got_[what / 4] = done->res;
    io_uring_cqe_seen(&ring, done);
    --left;
  }
  // A file's failure shows as a negative result, which the plain way then
  // tells. Should the ring itself fail us, this batch and every later page
  // file go the plain way.
  if (left > 0 || submitted != static_cast<int>(3 * count)) {
    for (std::size_t i = 0; i < count; ++i)
      got_[i] = -1;
    ring_.reset();
  }
}
