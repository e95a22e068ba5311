// Any bytes as a day index file: read as the importer reads it, and listed.
#include <iostream>
#include <streambuf>

#include "MemFile.h"
#include "tIndex.h"

namespace {

class NullBuffer : public std::streambuf {
protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  static NullBuffer sink;
  std::cout.rdbuf(&sink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  static MemFile file;
  const std::string &path = file.write(data, size);

  // The importer's walk: header, then records while isEof says one follows.
  {
    tIndex reader;
    reader.openIndexFile(path);
    reader.readHeader();
    for (int guard = 0; !reader.isEof() && guard < 100000; ++guard) {
      reader.readIndexRecord();
      std::size_t total = reader.getPageFileName().size();
      for (const std::string &ref : reader.getRefs())
        total += ref.size();
      if (total > 5 * 30 + 20)
        __builtin_trap();
      (void)(reader.getPages() + reader.getVolume() + reader.getFileNo() + reader.getRecLen());
    }
  }
  // The listing.
  tIndex lister;
  lister.openIndexFile(path);
  lister.readHeader();
  lister.dumpIndex();
  return 0;
}
