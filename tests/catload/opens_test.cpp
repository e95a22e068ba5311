// Every day index file and page file of a tree is opened once per run, in
// every mode and on both databases; a re-run that skips every day opens no
// page file at all. Seen from the system calls the run makes (strace).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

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

  // How often the run opened each file, by path: names opened within a
  // folder held open count under that folder's path.
  std::map<std::string, int> opens(const std::vector<std::string> &options)
  {
    const std::string log = tree_ / "strace.log";
    std::vector<std::string> args{"-f", "-e", "trace=open,openat", "-o", log, CATLOAD_BIN};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"MIS", tree_.path()});
    testkit::ProcessOptions traced = testkit::withSecfile(db().secfile());
    // A sanitizer build's leak check cannot run under a tracer.
    const char *asan = std::getenv("ASAN_OPTIONS");
    traced.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    const testkit::ProcessResult run = testkit::runTool("/usr/bin/strace", args, traced);
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    const std::regex call(R"re(open(?:at)?\((?:(AT_FDCWD|\d+), )?"([^"]*)", ([^)]*)\)\s+=\s+(-?\d+))re");
    std::map<std::string, std::string> folders; // descriptor -> path
    std::map<std::string, int> opened;
    std::ifstream in(log);
    std::map<std::string, std::string> unfinished; // a thread's call cut by another's, by thread id
    for (std::string line; std::getline(in, line);) {
      const std::string thread = line.substr(0, line.find(' '));
      const std::size_t cut = line.find(" <unfinished ...>");
      if (cut != std::string::npos) {
        unfinished[thread] = line.substr(0, cut);
        continue;
      }
      const std::size_t resumed = line.find(" resumed>");
      if (resumed != std::string::npos) {
        line = unfinished[thread] + line.substr(resumed + 9);
        unfinished.erase(thread);
      }
      std::smatch m;
      if (!std::regex_search(line, m, call) || m[4].str()[0] == '-')
        continue;
      const std::string at = m[1].str();
      const std::string path = at.empty() || at == "AT_FDCWD" || m[2].str()[0] == '/' ? m[2].str()
                                                                                      : folders[at] + "/" + m[2].str();
      if (m[3].str().find("O_DIRECTORY") != std::string::npos)
        folders[m[4].str()] = path;
      else
        ++opened[path];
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
