// The cost of reading a tree's page files alone, no parsing, no database:
// each opened within its day's folder, checked with fstat, read, closed.
// With --lean, as catload reads them: opened without touching the access
// time, read in one call whose length stands in for fstat, closed.
//   readpagefiles [--lean] <index dir>
// Prints the number of files read.
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> entries(const std::string &path)
{
  std::vector<std::string> names;
  if (DIR *dir = opendir(path.c_str())) {
    while (const dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.')
        names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

} // namespace

int main(int argc, char *argv[])
{
  const bool lean = argc == 3 && std::string(argv[1]) == "--lean";
  if (argc != 2 && !lean) {
    std::fprintf(stderr, "usage: readpagefiles [--lean] <index dir>\n");
    return 2;
  }
  const std::string tree = argv[argc - 1];
  static char buffer[65535 * 4 + 1];
  long files = 0;
  for (const std::string &month : entries(tree)) {
    for (const std::string &day : entries(tree + "/" + month)) {
      const std::string folder = tree + "/" + month + "/" + day;
      const int folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folderFd < 0)
        continue; // a day index file, not a page folder
      for (const std::string &name : entries(folder)) {
        const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (lean ? O_NOATIME : 0));
        struct stat info;
        if (lean) {
          if (fd >= 0 && read(fd, buffer, sizeof buffer) >= 0)
            ++files;
        } else if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < (off_t)sizeof buffer &&
                   read(fd, buffer, static_cast<std::size_t>(info.st_size)) == info.st_size) {
          ++files;
        }
        if (fd >= 0)
          close(fd);
      }
      close(folderFd);
    }
  }
  std::printf("%ld\n", files);
  return 0;
}
