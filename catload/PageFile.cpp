#include "PageFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads exactly `size` bytes from the file's start; false when the file ends
// sooner or fails.
bool readExactly(int fd, char *bytes, std::size_t size)
{
  off_t at = 0;
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, at);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    bytes += got;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The little-endian 32-bit values of a page file's bytes (a multiple of 4),
// into `offsets`, whose room is used again.
void decodeOffsets(const char *bytes, std::size_t size, std::vector<int> &offsets)
{
  offsets.resize(size / 4);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes + 4 * i);
    const std::uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
    offsets[i] = static_cast<std::int32_t>(bits);
  }
}

// The offsets of what one read gave, when it is a whole page file: some
// bytes, a multiple of 4, no more than the longest. Anything else (an empty
// file, one too long or of odd length, a failure) is left to the careful
// way, which says why.
bool decodeWholeRead(const char *bytes, long got, std::vector<int> &offsets)
{
  constexpr long longest = static_cast<long>(maxPages) * 4;
  if (got <= 0 || got > longest || got % 4 != 0)
    return false;
  decodeOffsets(bytes, static_cast<std::size_t>(got), offsets);
  return true;
}

// A page file that is not there, or that may not be read, is told by its
// path alone; any other reason (no descriptor left, a read error) is said.
std::string unableToOpen(const std::string &path, int error)
{
  std::string message = "Unable to open: " + path;
  if (error != 0 && error != ENOENT && error != ENOTDIR && error != EACCES)
    message += std::string(" (") + std::strerror(error) + ")";
  return message;
}

// Without blocking: a FIFO in the tree must not stop the import. Reading
// an archive is no reason to write to it: the access time is left alone
// where the kernel lets us (our own files, or as root); `noAtime` is cleared
// where it does not.
UniqueFd openPageFile(int dirFd, const std::string &name, int &error, bool &noAtime)
{
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  UniqueFd file(openat(dirFd, name.c_str(), flags | (noAtime ? O_NOATIME : 0)));
  if (!file && noAtime && errno == EPERM) {
    noAtime = false;
    file.reset(openat(dirFd, name.c_str(), flags));
  }
  error = file ? 0 : errno;
  return file;
}

// The careful reading of an open page file, with a message for each way it
// can fail; openError is why it could not be opened.
void readOpenPageFile(const UniqueFd &file, int openError, const std::string &folder, const std::string &name,
                      std::vector<int> &offsets)
{
  // Built only for a message: most page files are read without one.
  auto pathOf = [&] { return folder.empty() ? name : folder + "/" + name; };
  if (!file)
    throw unableToOpen(pathOf(), openError);
  struct stat info;
  // Only a regular file (or a link to one) is a page file; a FIFO or a device is not.
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    throw "Unable to open: " + pathOf();
  // A document has at most maxPages pages: anything longer is not a page file,
  // and is refused before a byte of it is read.
  if (info.st_size > static_cast<off_t>(maxPages) * 4)
    throw "Damaged page file (more than " + std::to_string(maxPages) + " page offsets): " + pathOf();
  // A partial offset would be made up of bytes of its neighbour: refuse the file.
  if (info.st_size % 4 != 0)
    throw "Damaged page file (length not a multiple of 4): " + pathOf();

  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  if (!readExactly(file.get(), bytes.data(), bytes.size()))
    throw "Damaged page file (it changed while it was read): " + pathOf();

  decodeOffsets(bytes.data(), bytes.size(), offsets);
}

} // namespace

std::vector<int> readPageOffsetsAt(int dirFd, const std::string &folder, const std::string &name)
{
  int openError = 0;
  bool noAtime = true;
  const UniqueFd file = openPageFile(dirFd, name, openError, noAtime);
  std::vector<int> offsets;
  readOpenPageFile(file, openError, folder, name, offsets);
  return offsets;
}

bool isPlainPageFileName(const std::string &pageFileName)
{
  // Told apart by their length first: this is asked for every record.
  const bool dots = (pageFileName.size() == 1 || pageFileName.size() == 2) &&
                    pageFileName.find_first_not_of('.') == std::string::npos;
  return !dots && pageFileName.find('/') == std::string::npos;
}

DayPageFiles::DayPageFiles(std::string indexDir, std::string currDate)
    : indexDir_(std::move(indexDir)), currDate_(std::move(currDate))
{
}

void DayPageFiles::openFolder()
{
  opened_ = true;
  folder_ = indexDir_ + "/" + currDate_.substr(0, 6) + "/" + currDate_.substr(6);
  folderFd_.reset(open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd_)
    folderError_ = errno;
}

void DayPageFiles::offsets(const std::string &pageFileName, std::vector<int> &offsets)
{
  if (currDate_.size() < 6)
    throw "Unable to locate page file " + pageFileName + ": index date " + currDate_ +
          " is shorter than six characters";
  if (!opened_)
    openFolder();
  // Without the folder no page file in it can be opened.
  if (!folderFd_)
    throw unableToOpen(folder_ + "/" + pageFileName, folderError_);
  if (aheadNext_ < ahead_.size() && *ahead_[aheadNext_].first == pageFileName) {
    const int place = ahead_[aheadNext_++].second;
    if (place >= 0 && readFromBatch(static_cast<std::size_t>(place), offsets))
      return;
  }
  int openError = 0;
  const UniqueFd file = openPageFile(folderFd_.get(), pageFileName, openError, noAtime_);
  if (file && readInOneGo(file, offsets))
    return;
  readOpenPageFile(file, openError, folder_, pageFileName, offsets);
}

void DayPageFiles::readAhead(const std::vector<const std::string *> &pageFileNames)
{
  ahead_.clear();
  aheadNext_ = 0;
  batchNames_.clear();
  // One file is no batch: the plain way costs no more.
  if (pageFileNames.size() < 2 || currDate_.size() < 6)
    return;
  if (!opened_)
    openFolder();
  if (!folderFd_)
    return;
  // Every name goes in: what it is (missing, a folder, a FIFO) is told by
  // what opening it gives, and anything but a plain file is left to the
  // careful way.
  for (const std::string *name : pageFileNames) {
    const bool inBatch = batchNames_.size() < PageFileBatch::capacity;
    ahead_.emplace_back(name, inBatch ? static_cast<int>(batchNames_.size()) : -1);
    if (inBatch)
      batchNames_.push_back(name);
  }
  batch_ = &PageFileBatch::ofThisThread();
  batch_->read(folderFd_.get(), batchNames_, static_cast<std::size_t>(maxPages) * 4, noAtime_);
  batchRead_ = batch_->batches();
}

// What the batch read of a file; anything but a whole page file is read
// again the plain way, which says what is wrong.
bool DayPageFiles::readFromBatch(std::size_t place, std::vector<int> &offsets)
{
  // Another day's batch since (days read in turn on one thread) left nothing of ours.
  if (batch_->batches() != batchRead_)
    return false;
  return decodeWholeRead(batch_->bytes(place), batch_->got(place), offsets);
}

// Most page files are small plain files, read in one go (readWholeFile);
// what is not a whole page file is left to the careful way, which says why.
bool DayPageFiles::readInOneGo(const UniqueFd &file, std::vector<int> &offsets)
{
  constexpr std::size_t longest = static_cast<std::size_t>(maxPages) * 4;
  // One byte more than the longest page file tells a longer file. Left
  // uninitialised: only what a read fills is looked at.
  if (!buffer_)
    buffer_.reset(new char[longest + 1]);
  return decodeWholeRead(buffer_.get(), readWholeFile(file.get(), buffer_.get(), longest + 1), offsets);
}
