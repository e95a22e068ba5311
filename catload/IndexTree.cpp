#include "IndexTree.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <new>

namespace {

struct DirCloser {
  void operator()(DIR *dir) const { closedir(dir); }
};

// The entries of a directory in the order readdir hands them out, without
// the hidden ones. `ifNotDirectory` is what a path that is no directory gives;
// any other folder that cannot be read is a failure of the run.
template <typename Accept>
std::vector<std::string> listEntries(const std::string &dirPath, bool emptyIfNotDirectory, Accept accept)
{
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(opendir(dirPath.c_str()));
  if (!dir) {
    if (emptyIfNotDirectory && errno == ENOTDIR)
      return names;
    throw "Unable to open: " + dirPath;
  }
  while (const dirent *entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name[0] == '.' || !accept(name))
      continue;
    names.push_back(std::move(name));
  }
  return names;
}

} // namespace

std::vector<std::string> getMonths(std::string indexDir)
{
  return listEntries(indexDir, false, [](const std::string &) { return true; });
}

std::vector<std::string> getIdxFiles(std::string month)
{
  return listEntries(month, true, [](const std::string &name) {
    return name.size() == 6 && name.find(".idx") != std::string::npos;
  });
}
