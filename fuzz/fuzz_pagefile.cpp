// Any bytes as a page file, and as a page file name: the offsets and the
// statement fragments built from them, and which names stay in the page folder.
#include "MemFile.h"
#include "PageFile.h"
#include "Statements.h"

#include <fcntl.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  static MemFile file;
  const std::string &path = file.write(data, size);
  // Only a damaged length, or more offsets than a record can count, may be refused.
  const bool damaged = size % 4 != 0 || size > static_cast<std::size_t>(maxPages) * 4;
  try {
    const std::vector<int> offsets = readPageOffsetsAt(AT_FDCWD, "", path);
    if (damaged || offsets.size() * 4 != size)
      __builtin_trap();
    pageOffsetsFragment(offsets, ArraySyntax::pgArray);
    pageOffsetsFragment(offsets, ArraySyntax::sqliteJson);
  } catch (const std::string &) {
    if (!damaged)
      __builtin_trap();
  }

  const std::string name(reinterpret_cast<const char *>(data), size);
  if (isPlainPageFileName(name) && (name.find('/') != std::string::npos || name == "." || name == ".."))
    __builtin_trap();
  return 0;
}
