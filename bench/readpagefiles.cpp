// The cost of reading a tree's page files alone, as catload --bulk reads them
// (each opened within its day's folder, checked with fstat, read, closed):
//   readpagefiles <index dir>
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: readpagefiles <index dir>\n");
    return 2;
  }
  static char buffer[65535 * 4];
  long files = 0;
  for (const std::string &month : entries(argv[1])) {
    for (const std::string &day : entries(std::string(argv[1]) + "/" + month)) {
      const std::string folder = std::string(argv[1]) + "/" + month + "/" + day;
      const int folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folderFd < 0)
        continue; // a day index file, not a page folder
      for (const std::string &name : entries(folder)) {
        const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= (off_t)sizeof buffer &&
            read(fd, buffer, static_cast<std::size_t>(info.st_size)) == info.st_size)
          ++files;
        if (fd >= 0)
          close(fd);
      }
      close(folderFd);
    }
  }
  std::printf("%ld\n", files);
  return 0;
}
