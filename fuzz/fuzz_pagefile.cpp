// Any bytes as a page file: the offsets and the statement fragments built from them.
#include "MemFile.h"
#include "PageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  static MemFile file;
  const std::string &path = file.write(data, size);
  try {
    const std::vector<int> offsets = readPageOffsets(path);
    if (offsets.size() * 4 != size)
      __builtin_trap();
    pageOffsetsFragment(offsets, ArraySyntax::pgArray);
    pageOffsetsFragment(offsets, ArraySyntax::sqliteJson);
  } catch (const std::string &) {
    if (size % 4 == 0)
      __builtin_trap(); // only a damaged length may be refused
  }
  return 0;
}
