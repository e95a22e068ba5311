#include "qeldb.hxx"

#include <cstdlib>
#include <fstream>
#include <sstream>

extern "C" bool FileExists(const char *FName)
{
  std::ifstream File(FName);
  if (!File.good())
    return false;
  File.close();
  return true;
}

std::string Itoa(int i)
{
  std::ostringstream Text;
  Text << i;
  return Text.str();
}

std::string SecFilePath()
{
  const char *FromEnv = std::getenv("QELDB_SECFILE");
  return FromEnv && *FromEnv ? FromEnv : "/home/korrin/qeldat/secfile";
}

std::string SqlText(const std::string &Text)
{
  std::string Literal;
  Literal.reserve(Text.size() + 2);
  Literal += '\'';
  for (char c : Text) {
    if (c == '\'')
      Literal += '\'';
    Literal += c;
  }
  Literal += '\'';
  return Literal;
}
