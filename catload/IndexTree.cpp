#include "IndexTree.h"

#include <dirent.h>
#include <new>

namespace {

template <typename Accept>
std::vector<std::string> listEntries(const std::string &dirPath, Accept accept)
{
  std::vector<std::string> names;
  DIR *dir = opendir(dirPath.c_str());
  if (!dir)
    return names;
  while (const dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name[0] == '.' || !accept(name))
      continue;
    try {
      names.push_back(std::move(name));
    } catch (const std::bad_alloc &) {
      // The entry is skipped; the scan goes on.
    }
  }
  closedir(dir);
  return names;
}

} // namespace

std::vector<std::string> getMonths(std::string indexDir)
{
  return listEntries(indexDir, [](const std::string &) { return true; });
}

std::vector<std::string> getIdxFiles(std::string month)
{
  return listEntries(month, [](const std::string &name) {
    return name.size() == 6 && name.find(".idx") != std::string::npos;
  });
}
