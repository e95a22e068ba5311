// catload as an ordinary user on a tree another user owns, every file 0644
// and every folder 0755, as the installed sample tree: nothing writes a day
// file, so the user stores what the tree's owner stores.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "databases.h"
#include "hostile_tree.h"
#include "process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Folders 0755 and files 0644 from `root` down, the owner unchanged.
void readableByAll(const std::string &root)
{
  chmod(root.c_str(), 0755);
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root))
    chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

// A scratch database that user nobody may use: its parameter file readable,
// and a SQLite file and its folder (for the journal) writable.
void openToNobody(const testkit::ScratchDatabase &db)
{
  chmod(fs::path(db.secfile()).parent_path().c_str(), 0755);
  chmod(db.secfile().c_str(), 0644);
  if (!db.postgres()) {
    chmod(fs::path(db.sqlite().path()).parent_path().c_str(), 0777);
    chmod(db.sqlite().path().c_str(), 0666);
  }
}

class CatloadReadOnlyTree : public testkit::BackendTest {
protected:
  testkit::TempDir tree;
};

TEST_P(CatloadReadOnlyTree, AnOrdinaryUserStoresWhatTheOwnerStores)
{
  writeHostileTree(tree.path());
  readableByAll(tree.path());
  const testkit::ProcessResult byOwner = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db().secfile()));
  ASSERT_EQ(byOwner.status, 0) << byOwner.out;
  const testkit::Rows expected = allRows(db());

  testkit::ProcessOptions asNobody;
  asNobody.unprivileged = true;
  for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--bulk"}}) {
    SCOPED_TRACE(options.empty() ? "default run" : options[0]);
    testkit::ScratchDatabase db(GetParam());
    openToNobody(db);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"MIS", tree.path()});
    const testkit::ProcessResult byNobody = testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(db.secfile(), asNobody));
    EXPECT_EQ(byNobody.status, 0) << byNobody.out;
    EXPECT_EQ(byNobody.out.find("Failed to open"), std::string::npos) << byNobody.out;
    EXPECT_EQ(allRows(db), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadReadOnlyTree, ::testing::Values("sqlite", "pgsql"));

} // namespace
