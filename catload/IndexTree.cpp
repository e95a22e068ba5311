#include "IndexTree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <sys/stat.h>

#include "Descriptors.h"

namespace {

[[noreturn]] void unableToList(const std::string &dirPath, int error)
{
  throw "Unable to open: " + dirPath + " (" + std::strerror(error) + ")";
}

// The entries of a directory in the order readdir hands them out, without
// the hidden ones. With emptyIfNotDirectory a path that is no directory
// gives none; any other folder that cannot be read whole (a dangling link
// where a volume is not mounted, a read error, no memory left for a huge
// listing) stops the run, saying why: skipping it would lose its days unseen.
template <typename Accept>
std::vector<std::string> listEntries(const std::string &dirPath, bool emptyIfNotDirectory, Accept accept)
{
  std::vector<std::string> names;
  const UniqueDir dir(opendir(dirPath.c_str()));
  if (!dir) {
    if (emptyIfNotDirectory && errno == ENOTDIR)
      return names;
    unableToList(dirPath, errno);
  }
  try {
    for (;;) {
      errno = 0;
      const dirent *entry = readdir(dir.get());
      if (!entry) {
        if (errno != 0)
          unableToList(dirPath, errno);
        return names;
      }
      std::string name = entry->d_name;
      if (name[0] != '.' && accept(name))
        names.push_back(std::move(name));
    }
  } catch (const std::bad_alloc &) {
    names = {};
    unableToList(dirPath, ENOMEM);
  }
}

} // namespace

std::vector<std::string> getMonths(std::string indexDir)
{
  return listEntries(indexDir, false, [](const std::string &) { return true; });
}

std::vector<std::string> getIdxFiles(std::string month) { return listMonth(month).dayFiles; }

MonthNames listMonth(const std::string &month)
{
  MonthNames names;
  std::vector<std::string> others;
  names.dayFiles = listEntries(month, true, [&](const std::string &name) {
    if (name.size() == 6 && name.find(".idx") != std::string::npos)
      return true;
    others.push_back(name);
    return false;
  });
  std::set<std::string> pageFolders;
  for (const std::string &dayFile : names.dayFiles)
    pageFolders.insert(dayFile.substr(0, 2));
  for (std::string &name : others)
    if (!pageFolders.count(name))
      names.passedOver.push_back(std::move(name));
  std::sort(names.passedOver.begin(), names.passedOver.end());
  return names;
}

std::string passedOverNote(const std::string &month, const std::vector<std::string> &passedOver)
{
  if (passedOver.empty())
    return std::string();
  std::string note = "not day files, passed over in " + month + ": ";
  const std::size_t shown = std::min(passedOver.size(), passedOverShown);
  for (std::size_t i = 0; i < shown; ++i)
    note += (i ? ", " : "") + passedOver[i];
  if (shown < passedOver.size())
    note += ", and " + std::to_string(passedOver.size() - shown) + " more";
  return note;
}

TreeSize measureTree(const std::string &indexDir)
{
  TreeSize size;
  try {
    for (const std::string &month : getMonths(indexDir)) {
      const std::string folder = indexDir + "/" + month;
      for (const std::string &fileName : getIdxFiles(folder)) {
        struct stat info;
        ++size.dayFiles;
        if (stat((folder + "/" + fileName).c_str(), &info) == 0 && S_ISREG(info.st_mode))
          size.bytes += info.st_size;
      }
    }
  } catch (const std::string &) {
    // The import comes to the folder and says it cannot be read.
  }
  return size;
}
