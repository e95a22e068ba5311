// Any bytes as a connection parameter file: whatever the tokens hold, the
// connection string carries exactly the four values of the file, each as one
// value, and no keyword of its own.
#include <libpq-fe.h>
#include <map>
#include <sstream>

#include "MemFile.h"
#include "qeldb"

namespace {

// The keywords libpq reads from the connection string, with their values.
std::map<std::string, std::string> parsedKeywords(const std::string &connStrg)
{
  std::map<std::string, std::string> keywords;
  char *error = nullptr;
  PQconninfoOption *options = PQconninfoParse(connStrg.c_str(), &error);
  if (!options)
    __builtin_trap(); // every string we build must parse
  for (PQconninfoOption *option = options; option->keyword; ++option)
    if (option->val)
      keywords[option->keyword] = option->val;
  PQconninfoFree(options);
  return keywords;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  static MemFile file;
  const std::string &path = file.write(data, size);
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::string connStrg;
  int type = DbTypeNone;
  try {
    TDbParms parms(path);
    connStrg = parms.GetConnStrg();
    type = parms.GetDbTypeNo();
  } catch (const std::string &) {
    // Only a file holding a NUL byte, or too large, may be refused.
    if (text.find('\0') == std::string::npos && size <= 65536)
      __builtin_trap();
    return 0;
  }
  if (type != DbTypeNone && type != DbTypePg && type != DbTypeLite && type != DbTypePgPq)
    __builtin_trap();
  if ((type == DbTypeNone) != connStrg.empty() && type != DbTypeLite)
    __builtin_trap();

  if (type == DbTypePg || type == DbTypePgPq) {
    std::istringstream tokens(text);
    std::string host, dbName, user, password;
    tokens >> host >> dbName >> user >> password;
    const std::map<std::string, std::string> expected{
        {"host", host}, {"dbname", dbName}, {"user", user}, {"password", password}};
    if (parsedKeywords(connStrg) != expected)
      __builtin_trap();
  }

  // The text literal every tool builds from outside text.
  const std::string literal = SqlText(text);
  if (literal.size() < size + 2)
    __builtin_trap();
  return 0;
}
