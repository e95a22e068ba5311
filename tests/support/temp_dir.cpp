/*
 * Creates a uniquely named directory on construction and deletes its whole tree on destruction,
 * ignoring errors there so that clean-up does not throw.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace testkit {

TempDir::TempDir()
{
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qeltest.XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, NUL-terminated copy;
  // path_ takes the finished name.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data()))
    throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = name.data();
}

TempDir::~TempDir()
{
  std::error_code ignored;
  // Tests take permissions away from fixtures; give them back so removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

} // namespace testkit
