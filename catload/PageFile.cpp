#include "PageFile.h"

#include "StdStreams.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <iostream>
#include <unistd.h>

namespace {

class FileHandle {
public:
  // Without blocking: a FIFO in the tree must not stop the import.
  FileHandle(int dirFd, const std::string &name) : fd_(openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
  {
  }
  ~FileHandle()
  {
    if (fd_ >= 0)
      close(fd_);
  }
  FileHandle(const FileHandle &) = delete;
  FileHandle &operator=(const FileHandle &) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

// Reads exactly `size` bytes; false when the file ends sooner or fails.
bool readExactly(int fd, char *bytes, std::size_t size)
{
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The little-endian 32-bit values of a page file's bytes (a multiple of 4).
std::vector<int> decodeOffsets(const char *bytes, std::size_t size)
{
  std::vector<int> offsets(size / 4);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes + 4 * i);
    const std::uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
    offsets[i] = static_cast<std::int32_t>(bits);
  }
  return offsets;
}

} // namespace

std::vector<int> readPageOffsets(const std::string &path) { return readPageOffsetsAt(AT_FDCWD, "", path); }

std::vector<int> readPageOffsetsAt(int dirFd, const std::string &folder, const std::string &name)
{
  FileHandle file(dirFd, name);
  // Built only for a message: most page files are read without one.
  auto pathOf = [&] { return folder.empty() ? name : folder + "/" + name; };
  struct stat info;
  // Only a regular file (or a link to one) is a page file; a FIFO or a device is not.
  if (file.fd() < 0 || fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode))
    throw "Unable to open: " + pathOf();
  // A document has at most maxPages pages: anything longer is not a page file,
  // and is refused before a byte of it is read.
  if (info.st_size > static_cast<off_t>(maxPages) * 4)
    throw "Damaged page file (more than " + std::to_string(maxPages) + " page offsets): " + pathOf();
  // A partial offset would be made up of bytes of its neighbour: refuse the file.
  if (info.st_size % 4 != 0)
    throw "Damaged page file (length not a multiple of 4): " + pathOf();

  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  if (!readExactly(file.fd(), bytes.data(), bytes.size()))
    throw "Damaged page file (it changed while it was read): " + pathOf();

  return decodeOffsets(bytes.data(), bytes.size());
}

std::string buildPageArray(std::string pageFileName, std::string currDate, std::string indexDir,
                           ArraySyntax syntax)
{
  if (pageFileName.empty())
    return std::string();
  const std::string fragment = pageOffsetsFragment(pageOffsetsOf(pageFileName, currDate, indexDir), syntax);
  // Flushed together with the record's statement.
  std::cout << "\t\tpageFileName: " << shownText(pageFileName) << '\n';
  return fragment;
}

bool isPlainPageFileName(const std::string &pageFileName)
{
  return pageFileName.find('/') == std::string::npos && pageFileName != "." && pageFileName != "..";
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

DayPageFiles::DayPageFiles(const std::string &indexDir, const std::string &currDate) : currDate_(currDate)
{
  if (currDate.size() < 6)
    return;
  folder_ = indexDir + "/" + currDate.substr(0, 6) + "/" + currDate.substr(6);
  folderFd_ = open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0)
    return;
  // What the folder held when the day began. A name missing here, or not a
  // plain file, takes the careful way, with its checks and its messages.
  if (DIR *dir = opendir(folder_.c_str())) {
    while (const dirent *entry = readdir(dir))
      if (entry->d_type == DT_REG)
        regularFiles_.insert(entry->d_name);
    closedir(dir);
  }
}

DayPageFiles::~DayPageFiles()
{
  if (folderFd_ >= 0)
    close(folderFd_);
}

std::vector<int> DayPageFiles::offsets(const std::string &pageFileName)
{
  if (currDate_.size() < 6)
    throw "Unable to locate page file " + pageFileName + ": index date " + currDate_ +
          " is shorter than six characters";
  // Without the folder every name gives the message of its full path.
  if (folderFd_ < 0)
    return readPageOffsets(folder_ + "/" + pageFileName);
  std::vector<int> offsets;
  if (regularFiles_.count(pageFileName) && readListedFile(pageFileName, offsets))
    return offsets;
  return readPageOffsetsAt(folderFd_, folder_, pageFileName);
}

// Most page files are small plain files, and each system call counts when
// there is one for every third record: a file the folder listed as a plain
// file is read in one go, without fstat, since a read of a plain file stops
// short only at its end. Anything unusual (an empty file, one too long or not
// a multiple of 4, a failure) is left to the careful way, which says why.
bool DayPageFiles::readListedFile(const std::string &pageFileName, std::vector<int> &offsets)
{
  constexpr std::size_t longest = static_cast<std::size_t>(maxPages) * 4;
  if (buffer_.empty())
    buffer_.resize(longest + 1);
  const int fd = openat(folderFd_, pageFileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  const ssize_t got = read(fd, buffer_.data(), buffer_.size());
  close(fd);
  if (got <= 0 || static_cast<std::size_t>(got) > longest || got % 4 != 0)
    return false;
  offsets = decodeOffsets(buffer_.data(), static_cast<std::size_t>(got));
  return true;
}
