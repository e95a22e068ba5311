// Fuzz input as a file that the code under test opens by name: an in-memory
// file reached through /proc/self/fd, rewritten for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

class MemFile {
public:
  MemFile() : fd_(memfd_create("fuzz-input", 0)), path_("/proc/self/fd/" + std::to_string(fd_)) {}
  ~MemFile() { close(fd_); }

  const std::string &write(const std::uint8_t *data, std::size_t size)
  {
    if (ftruncate(fd_, 0) != 0 || (size && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)))
      __builtin_trap();
    return path_;
  }

private:
  int fd_;
  std::string path_;
};
