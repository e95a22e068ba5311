// Parameter files and database files that are unreadable, directories, empty
// or not databases: a clear message and status 255, nothing stored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

// One command line to try, with its standard input and the prompts expected at the start of its
// output.
struct Tool {
  const char *name;
  std::vector<std::string> argv;
  std::string input;
  std::string prompts; // what the tool writes before it needs the database
};

// usermint is expected to ask before it opens the database, so its three prompts, answered by pw,
// pw and Ann, come ahead of the error message; catload asks nothing.
std::vector<Tool> tools(const std::string &tree)
{
  return {{"catload", {CATLOAD_BIN, "MIS", tree}, "", ""},
          {"usermint", {USERMINT_BIN, "ann"}, "pw pw Ann\n", "New password: Re-type new password: Real name: "}};
}

testkit::ProcessResult run(const Tool &tool, const std::string &secfile)
{
  testkit::ProcessOptions options = testkit::withSecfile(secfile, tool.input);
  options.unprivileged = true; // so that permissions apply under root too
  return testkit::runProcess(tool.argv, options);
}

class BadFiles : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Tools run without root's rights must still be able to enter the directory, or each case
    // would fail for that reason alone.
    chmod(dir.path().c_str(), 0755);
    fixture::writeDayIndex(dir / "tree", "202101", "05.idx", {}, {{}});
  }
  testkit::TempDir dir;
};

TEST_F(BadFiles, ParameterFileThatCannotBeUsed)
{
  const std::string unreadable = dir / "unreadable", folder = dir / "folder", empty = dir / "empty",
                    mistyped = dir / "mistyped";
  fixture::writeFile(unreadable, "x x x x sqlite\n");
  // Mode 0200 leaves the owner write access only, so the file exists but opening it for reading
  // fails.
  chmod(unreadable.c_str(), 0200);
  fixture::makeDirs(folder);
  fixture::writeFile(empty, "");
  // The type is matched by case: PGSQL is expected to count as a missing type, unlike pgsql.
  fixture::writeFile(mistyped, "host db user pw PGSQL\n");
  const std::pair<std::string, std::string> cases[] = {
      {unreadable, "Unable to open: " + unreadable},
      {folder, "Unable to open: " + folder},
      {empty, "No database type in parameter file: " + empty},
      {mistyped, "No database type in parameter file: " + mistyped},
  };
  for (const Tool &tool : tools(dir / "tree")) {
    for (const auto &[secfile, message] : cases) {
      SCOPED_TRACE(std::string(tool.name) + " " + secfile);
      testkit::ProcessResult result = run(tool, secfile);
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(result.out, tool.prompts + message + "\n");
    }
  }
}

TEST_F(BadFiles, DatabaseFileThatCannotBeUsed)
{
  const std::string unreadable = dir / "unreadable.db", folder = dir / "folder.db", empty = dir / "empty.db",
                    garbage = dir / "garbage.db";
  fixture::writeFile(unreadable, fixture::readFile(testkit::SqliteFile().path()));
  chmod(unreadable.c_str(), 0200);
  fixture::makeDirs(folder);
  fixture::writeFile(empty, "");
  fixture::writeFile(garbage, std::string(4096, 'g'));
  // The database file is named, not the parameter file that points to it.
  const auto notOpened = [](const std::string &path) { return "Database could not be opened: " + path + "\n"; };
  const auto missing = [&](const std::string &path) {
    const std::string message = "database does not exist or is corrupt -  " + path + " ";
    return message + "\nSqlite problem, " + message + "\n" + notOpened(path);
  };
  const std::pair<std::string, std::string> cases[] = {
      {unreadable, missing(unreadable)},
      {empty, missing(empty)},
      {folder, "Sqlite problem, unable to open database file\n" + notOpened(folder)},
      {garbage, "Sqlite problem, file is not a database\n" + notOpened(garbage)},
  };
  for (const Tool &tool : tools(dir / "tree")) {
    for (const auto &[database, message] : cases) {
      SCOPED_TRACE(std::string(tool.name) + " " + database);
      fixture::writeFile(dir / "secfile", testkit::liteSecfileText(database));
      chmod((dir / "secfile").c_str(), 0644);
      testkit::ProcessResult result = run(tool, dir / "secfile");
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(result.out, tool.prompts + message);
    }
  }
  struct stat info;
  ASSERT_EQ(stat(empty.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0) << "an empty file must not be turned into a database";
}

} // namespace
