// Every day index file and page file of a tree is opened once per run, in
// every mode and on both databases; a re-run that skips every day opens no
// page file at all. Seen from the kernel's notes of each open (inotify).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/inotify.h>
#include <unistd.h>

#include "Descriptors.h"
#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

class CatloadOpens : public testkit::BackendTest {
protected:
  void SetUp() override
  {
    BackendTest::SetUp();
    int ofst = 0;
    for (const char *month : {"202101", "202102"})
      for (const char *day : {"01", "02", "03"}) {
        std::vector<fixture::IndexRecord> records(4);
        for (std::size_t i = 0; i < records.size(); ++i) {
          records[i].ofst = static_cast<std::uint32_t>(ofst++);
          if (i % 2 == 0) {
            records[i].pageFileName = "P" + std::to_string(i);
            pageFiles_.push_back(fixture::writePageFile(tree_.path(), month, day, records[i].pageFileName, {1, 2}));
          }
        }
        dayFiles_.push_back(fixture::writeDayIndex(tree_.path(), month, std::string(day) + ".idx", {}, records));
      }
  }

  // How often the run opened each file, by path, as the kernel tells it
  // (inotify): an open is seen however it is made, by open(2) or io_uring.
  std::map<std::string, int> opens(const std::vector<std::string> &options)
  {
    const UniqueFd notes(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    EXPECT_TRUE(notes) << std::strerror(errno);
    std::map<int, std::string> watched; // watch -> folder
    for (const auto &entry : std::filesystem::recursive_directory_iterator(tree_.path()))
      if (entry.is_directory())
        watched[inotify_add_watch(notes.get(), entry.path().c_str(), IN_OPEN)] = entry.path().string();

    const testkit::ProcessResult run = testkit::runTool(CATLOAD_BIN, [&] {
      std::vector<std::string> args = options;
      args.insert(args.end(), {"MIS", tree_.path()});
      return args;
    }(), testkit::withSecfile(db().secfile()));
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    std::map<std::string, int> opened;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t got; (got = read(notes.get(), events, sizeof events)) > 0;) {
      for (char *at = events; at < events + got;) {
        const auto *event = reinterpret_cast<const inotify_event *>(at);
        if (!(event->mask & IN_ISDIR) && event->len > 0)
          ++opened[watched[event->wd] + "/" + event->name];
        EXPECT_FALSE(event->mask & IN_Q_OVERFLOW);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opened;
  }

  testkit::TempDir tree_;
  std::vector<std::string> dayFiles_, pageFiles_;
};

TEST_P(CatloadOpens, EachFileOfTheTreeOnce)
{
  const std::vector<std::string> modes[] = {{}, {"--bulk"}, {"--skip-loaded"}, {"--bulk", "--skip-loaded"}};
  for (const auto &mode : modes) {
    SCOPED_TRACE(mode.empty() ? "default" : mode.size() == 2 ? "--bulk --skip-loaded" : mode[0]);
    db().exec("DELETE FROM kr_mainindex");
    db().exec("DELETE FROM kr_mainindex_def");
    std::map<std::string, int> opened = opens(mode);
    for (const auto &files : {dayFiles_, pageFiles_})
      for (const std::string &path : files)
        EXPECT_EQ(opened[path], 1) << path;

    if (mode.size() && mode.back() == "--skip-loaded") {
      opened = opens(mode); // every day is held now
      for (const std::string &path : dayFiles_)
        EXPECT_EQ(opened[path], 1) << path;
      for (const std::string &path : pageFiles_)
        EXPECT_EQ(opened[path], 0) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadOpens, ::testing::Values("sqlite", "pgsql"));

} // namespace
