// Any bytes as a connection parameter file.
#include "MemFile.h"
#include "qeldb"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  static MemFile file;
  const std::string &path = file.write(data, size);
  TDbParms parms(path);
  const std::string connStrg = parms.GetConnStrg();
  const int type = parms.GetDbTypeNo();
  if (type != 0 && type != 1 && type != 2 && type != 3)
    __builtin_trap();
  if ((type == 0) != connStrg.empty() && type != 2)
    __builtin_trap();
  // The text literal every tool builds from outside text.
  const std::string literal = SqlText(std::string(reinterpret_cast<const char *>(data), size));
  if (literal.size() < size + 2)
    __builtin_trap();
  return 0;
}
