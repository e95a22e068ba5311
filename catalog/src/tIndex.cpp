#include "tIndex.h"

#include "FieldSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr std::streamsize maxRefText = tIndex::maxRefLen;

// "Failed to open: PATH (REASON)", the reason being the system's where it gave one.
std::string failedToOpen(const std::string &fileName, const std::string &reason)
{
  std::string message = "Failed to open: " + fileName;
  if (!reason.empty())
    message += " (" + reason + ")";
  return message;
}

template <typename Field>
void readField(FieldSource &source, Field &field)
{
  source.take(&field, sizeof(Field));
}

} // namespace

tIndex::tIndex()
    : pages(0), volume(0), fileNo(0), ofst(0), lastOfst(0), recLen(0), reserved(), refs(nullptr),
      systemId(0), ver(0), noRefs(0), reflen(0), pageFileName(), printed(0), opened(false),
      eofFlag(false)
{
  allocRefs();
}

tIndex::~tIndex()
{
  if (opened)
    indexFile.close();
  freeRefs();
}

void tIndex::allocRefs()
{
  refs = new char *[maxRefs];
  for (int i = 0; i < maxRefs; ++i)
    refs[i] = new char[refAreaSize]();
}

void tIndex::freeRefs()
{
  if (!refs)
    return;
  for (int i = 0; i < maxRefs; ++i) {
    delete[] refs[i];
    refs[i] = nullptr;
  }
  delete[] refs;
  refs = nullptr;
}

long long tIndex::recordSize() const
{
  const long long refBytes = noRefs > 0 ? static_cast<long long>(noRefs) * std::max<short>(reflen, 0) : 0;
  return recordFixedSize + refBytes;
}

void tIndex::openIndexFile(std::string fileName)
{
  // Only a regular file (or a link to one) is an index file: a FIFO would
  // wait for a writer for ever, and a device would never end.
  struct stat info;
  if (stat(fileName.c_str(), &info) != 0)
    throw failedToOpen(fileName, std::strerror(errno));
  if (S_ISDIR(info.st_mode))
    throw failedToOpen(fileName, std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode))
    throw failedToOpen(fileName, "not a regular file");
  // Read-only: nothing here writes a day file, so a tree the operator may
  // only read (another owner's, read-only storage) is read all the same.
  errno = 0;
  indexFile.open(fileName, std::ios::in | std::ios::binary);
  opened = indexFile.is_open();
  if (!opened)
    throw failedToOpen(fileName, errno != 0 ? std::strerror(errno) : "");
}

bool tIndex::nextByteFollows()
{
  return indexFile.rdbuf()->sgetc() != std::fstream::traits_type::eof();
}

void tIndex::readHeader()
{
  FieldSource source(*indexFile.rdbuf(), headerSize);
  readField(source, systemId);
  readField(source, ver);
  readField(source, noRefs);
  readField(source, reflen);
  eofFlag = !nextByteFollows();
}

// A reference field is read with the width the header states; only what fits
// the area is kept, so a header beyond the format's limits cannot overrun it.
void tIndex::readRefField(FieldSource &source, int area)
{
  const std::streamsize width = std::max<std::streamsize>(reflen, 0);
  std::streamsize kept = 0;
  if (area < maxRefs && refs) {
    kept = std::min(width, maxRefText);
    source.take(refs[area], kept);
  }
  source.skip(width - kept);
}

void tIndex::readIndexRecord()
{
  FieldSource source(*indexFile.rdbuf(), recordSize());
  readField(source, pages);
  readField(source, volume);
  readField(source, fileNo);
  readField(source, ofst);
  readField(source, lastOfst);
  readField(source, recLen);
  for (int i = 0; i < noRefs; ++i)
    readRefField(source, i);
  readField(source, reserved);
  readField(source, printed);
  source.take(pageFileName, 7);
  source.take(pageFileName + 7, 14);
  // The name is at most 20 bytes; a field without any NUL is cut there.
  pageFileName[pageFileNameSize - 1] = '\0';
  eofFlag = !nextByteFollows();
}

bool tIndex::isEof() { return eofFlag; }

std::vector<std::string> tIndex::getRefs()
{
  std::vector<std::string> result;
  const int count = std::min<int>(noRefs, maxRefs);
  for (int i = 0; i < count; ++i)
    result.emplace_back(refs[i], strnlen(refs[i], maxRefText));
  return result;
}

int tIndex::getPages() { return pages; }
int tIndex::getVolume() { return volume; }
int tIndex::getFileNo() { return fileNo; }
int tIndex::getOfst() { return ofst; }
int tIndex::getLastOfst() { return lastOfst; }
int tIndex::getRecLen() { return recLen; }

std::string tIndex::getPageFileName()
{
  return std::string(pageFileName, strnlen(pageFileName, pageFileNameSize));
}

// References come only from the file; the reader keeps them as read.
void tIndex::setRefs(std::vector<std::string>) {}

void tIndex::setPages(int value) { pages = static_cast<std::uint16_t>(value); }
void tIndex::setVolume(int value) { volume = static_cast<std::int16_t>(value); }
void tIndex::setFileNo(int value) { fileNo = static_cast<std::int16_t>(value); }
void tIndex::setOfst(int value) { ofst = value; }
void tIndex::setLastOfst(int value) { lastOfst = value; }
void tIndex::setRecLen(int value) { recLen = static_cast<std::int16_t>(value); }
