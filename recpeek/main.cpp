// recpeek: shows a stretch of a file of 136-byte EBCDIC records as text,
// one record per line, converted to ASCII, unprintable bytes as full stops.
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Descriptors.h"
#include "Failure.h"
#include "InfoOptions.h"
#include "RecordDump.h"
#include "StdStreams.h"

namespace {

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

// The record file, opened without blocking. Only a file that can be
// positioned in is dumped: a pipe or a terminal cannot start at an offset.
std::FILE *openRecordFile(const std::string &path)
{
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (!fd || fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode))
    throw "Unable to open: " + path;
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode))
    throw "Unable to position in: " + path + " (recpeek reads files and block devices, not pipes or terminals)";
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::FILE *file = fdopen(fd.get(), "rb");
  if (!file)
    throw "Unable to open: " + path;
  fd.release(); // the stream owns it now
  return file;
}

} // namespace

int main(int argc, char *argv[])
{
  keepStandardDescriptorsOpen();
  answerInfoOption("recpeek", argc, argv);
  if (argc < 3) {
    std::cout << "command = recpeek <input file> <start offset> [length]" << std::endl;
    return -1;
  }
  long long length = INT64_MAX;
  if (argc == 4 && !parseNumber(argv[3], length)) {
    std::cout << "Invalid length: " << argv[3] << std::endl;
    return -1;
  }
  long long offset = 0;
  if (!parseNumber(argv[2], offset)) {
    std::cout << "Invalid start offset: " << argv[2] << std::endl;
    return -1;
  }

  std::unique_ptr<std::FILE, FileCloser> input;
  try {
    input.reset(openRecordFile(argv[1]));
  } catch (const std::string &message) {
    reportFailure("recpeek", message);
    return -1;
  }
  if (!dumpRecords(input.get(), offset, length, stdout)) {
    std::fflush(stdout);
    reportFailure("recpeek", std::string("Read error in: ") + argv[1]);
    return -1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::cerr << "recpeek: the records could not be written" << std::endl;
    return -1;
  }
  return 0;
}
