#include "PageFile.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {

class FileHandle {
public:
  explicit FileHandle(const std::string &path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileHandle()
  {
    if (fd_ >= 0)
      close(fd_);
  }
  int fd() const { return fd_; }

private:
  int fd_;
};

// Reads to the end of the file. A short read of a regular file is its end, so
// a small page file costs one read; a directory fails here with EISDIR.
bool readAll(int fd, std::string &bytes)
{
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0)
      return false;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (got < static_cast<ssize_t>(sizeof buffer))
      return true;
  }
}

} // namespace

std::vector<int> readPageOffsets(const std::string &path)
{
  FileHandle file(path);
  std::string bytes;
  if (file.fd() < 0 || !readAll(file.fd(), bytes))
    throw "Unable to open: " + path;
  // A partial offset would be made up of bytes of its neighbour: refuse the file.
  if (bytes.size() % 4 != 0)
    throw "Damaged page file (length not a multiple of 4): " + path;

  std::vector<int> offsets(bytes.size() / 4);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + 4 * i);
    const std::uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
    offsets[i] = static_cast<std::int32_t>(bits);
  }
  return offsets;
}

std::string buildPageArray(std::string pageFileName, std::string currDate, std::string indexDir,
                           ArraySyntax syntax)
{
  if (pageFileName.empty())
    return std::string();
  const std::string fragment = pageOffsetsFragment(pageOffsetsOf(pageFileName, currDate, indexDir), syntax);
  // Flushed together with the record's statement.
  std::cout << "\t\tpageFileName: " << pageFileName << '\n';
  return fragment;
}

std::vector<int> pageOffsetsOf(const std::string &pageFileName, const std::string &currDate,
                               const std::string &indexDir)
{
  // The page directory is the index date split after its sixth character.
  if (currDate.size() < 6)
    throw "Unable to locate page file " + pageFileName + ": index date " + currDate +
          " is shorter than six characters";
  const std::string dayDir = currDate.substr(0, 6) + "/" + currDate.substr(6);
  return readPageOffsets(indexDir + "/" + dayDir + "/" + pageFileName);
}
