// catload --check against real SQLite files and the test PostgreSQL: what it
// finds of a tree stored whole, a day corrected after it was stored, a day
// missing, a date only the archive has, dates of several day files and
// dates another system shares; and that it writes nothing, so that a role
// that may only read, or a SQLite file its user may only read, serves.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "archive_fixture.h"
#include "databases.h"
#include "hostile_tree.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using fixture::IndexHeader;
using fixture::IndexRecord;
using testkit::occurrences;
using testkit::ProcessResult;

namespace {

using archive::lineAfter;
using archive::record;

namespace fs = std::filesystem;

// Runs the tool with the login file merged into the given options. The options are taken by value
// so they can be moved on; the read-only test uses this to pass its unprivileged flag.
ProcessResult catload(const std::string &secfile, const std::vector<std::string> &args,
                      testkit::ProcessOptions options = {})
{
  return testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(secfile, std::move(options)));
}

// One header serves the day files written directly in these tests, so a corrected file differs
// from the stored one in its records alone.
const IndexHeader header{'M', 1.0f, 2, 8};


// 202101/01.idx (three records, one with a page file), 202101/02.idx (two),
// 202102/05.idx (one).
void writeSmallTree(const std::string &root)
{
  // The reports expected below show what record(n) holds: record(5) has pages 5, fileno 5, ofst
  // 500, lastofst 599 and refs R5 C. No two records of this tree are alike, and the one with page
  // file PG is #2 of 01.idx.
  fixture::writeDayIndex(root, "202101", "01.idx", header, {record(1), record(2, "PG"), record(3)});
  fixture::writePageFile(root, "202101", "01", "PG", {0, 4096, 8192});
  fixture::writeDayIndex(root, "202101", "02.idx", header, {record(4), record(5)});
  fixture::writeDayIndex(root, "202102", "05.idx", header, {record(6)});
}


// Both helpers work on the same tree and database, so a test loads, then changes the tree or the
// tables, then checks. Googletest builds a new fixture object for each test and backend, so no
// tree carries over.
class CatloadCheck : public testkit::BackendTest {
protected:
  // Asserts nothing itself: the exit status is part of what the tests examine, 0 for a match and 1
  // for a difference.
  ProcessResult check(const std::vector<std::string> &options = {}, const std::string &systemId = "MIS")
  {
    std::vector<std::string> args{"--check"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {systemId, tree.path()});
    return catload(db().secfile(), args);
  }
  // Returns void because ASSERT_EQ needs it. A failed assertion leaves only this helper: the test
  // is marked failed but goes on to its next line.
  void load(const std::vector<std::string> &options = {}, const std::string &systemId = "MIS")
  {
    std::vector<std::string> args = options;
    args.insert(args.end(), {systemId, tree.path()});
    const ProcessResult loaded = catload(db().secfile(), args);
    ASSERT_EQ(loaded.status, 0) << loaded.out << loaded.err;
  }
  // The check modes of the backend: one connection, and on PostgreSQL several.
  std::vector<std::vector<std::string>> modes() const
  {
    if (pg())
      return {{}, {"--jobs", "3"}};
    return {{}};
  }
  testkit::TempDir tree;
};

TEST_P(CatloadCheck, ATreeStoredWholeIsHeldEverywhere)
{
  writeHostileTree(tree.path());
  for (const std::vector<std::string> &loadedBy : {std::vector<std::string>{}, {"--bulk"}}) {
    SCOPED_TRACE(loadedBy.empty() ? "default run" : "--bulk");
    // Empties both tables so that the --bulk pass is judged on its own rows and not on those the
    // default run left.
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    // The quote and the backslash in the system id test its escaping, both when the days are
    // stored and when the check looks them up.
    load(loadedBy, "O'Hara\\");
    const testkit::Rows before = allRows(db());
    for (const std::vector<std::string> &mode : modes()) {
      SCOPED_TRACE(mode.empty() ? "one connection" : "--jobs 3");
      const ProcessResult checked = check(mode, "O'Hara\\");
      EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
      EXPECT_EQ(occurrences(checked.out, "\tidx: "), 9u);
      EXPECT_EQ(occurrences(checked.out, "\t\theld\n"), 9u) << checked.out;
      EXPECT_EQ(occurrences(checked.out, "month: "), 2u);
      EXPECT_NE(checked.out.find("checked 9 day files: 9 held, 0 missing, 0 partly loaded, 0 different; 0 dates "
                                 "not in the tree: the archive matches the tree\n"),
                std::string::npos)
          << checked.out;
      // Compared after each mode, inside the loop, so that a write shows up under the mode that
      // made it.
      EXPECT_EQ(allRows(db()), before);
    }
  }
}

// The number of records stays the same in each case, so counting rows cannot reveal the change;
// only comparing their contents can.
TEST_P(CatloadCheck, ACorrectedDayOfTheSameCountIsFound)
{
  writeSmallTree(tree.path());
  // Loaded once for all the cases: the archive keeps the uncorrected days while only the tree
  // changes.
  load({"--bulk"});
  // Each case corrects one field of the second record of 202101/02.idx, or
  // of the record with the page file, after the day was stored.
  struct Case {
    const char *name;
    std::function<void()> correct;
    const char *dayFile;
    // The record as the corrected tree has it, not as it was stored: the lastofst case expects 600
    // where the archive holds 599.
    const char *first;
  };
  const std::vector<Case> cases{
      {"lastofst",
       [&] {
         IndexRecord changed = record(5);
         changed.lastOfst += 1;
         fixture::writeDayIndex(tree.path(), "202101", "02.idx", header, {record(4), changed});
       },
       "02.idx", "#2 (pages 5, volume 1, fileno 5, ofst 500, lastofst 600, reclen 136, refs R5 C)"},
      {"a reference",
       [&] {
         IndexRecord changed = record(5);
         changed.refs[1] = "D";
         fixture::writeDayIndex(tree.path(), "202101", "02.idx", header, {record(4), changed});
       },
       "02.idx", "#2 (pages 5, volume 1, fileno 5, ofst 500, lastofst 599, reclen 136, refs R5 D)"},
      {"a page offset",
       [&] {
         // Only the last offset moves, 8192 to 8193. The page file still has 3 pages, so the
         // reported text looks the same as for the stored record, and the offsets themselves must
         // have been compared.
         fixture::writePageFile(tree.path(), "202101", "01", "PG", {0, 4096, 8193});
       },
       "01.idx",
       "#2 (pages 2, volume 1, fileno 2, ofst 200, lastofst 299, reclen 136, refs R2 C, page file PG of 3 pages)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the original files again, undoing the correction of the case before. Otherwise two
    // days would differ in the last case and the count of 2 held days below would fail.
    writeSmallTree(tree.path());
    c.correct();
    for (const std::vector<std::string> &mode : modes()) {
      const ProcessResult checked = check(mode);
      EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
      const std::string line = lineAfter(checked.out, c.dayFile);
      // A match at position 0 means that the line starts with this verdict.
      EXPECT_EQ(line.rfind("\t\tdifferent: ", 0), 0u) << checked.out;
      EXPECT_NE(line.find("first record not stored as it stands: " + std::string(c.first)), std::string::npos) << line;
      EXPECT_EQ(occurrences(checked.out, "\t\theld\n"), 2u) << checked.out;
    }
  }
}

TEST_P(CatloadCheck, AMissingDayAndADateOnlyTheArchiveHasAreNamed)
{
  writeSmallTree(tree.path());
  load();
  fs::remove(tree.path() + "/202102/05.idx");
  fixture::writeDayIndex(tree.path(), "202102", "06.idx", header, {record(7)});
  for (const std::vector<std::string> &mode : modes()) {
    const ProcessResult checked = check(mode);
    EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
    EXPECT_EQ(lineAfter(checked.out, "06.idx"), "\t\tmissing: 06.idx of 20210206");
    EXPECT_NE(checked.out.find("\nnot in the tree: 20210205, held for MIS\n"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("checked 3 day files: 2 held, 1 missing, 0 partly loaded, 0 different; 1 date not "
                               "in the tree: the archive does not match the tree\n"),
              std::string::npos)
        << checked.out;
  }
}

TEST_P(CatloadCheck, ADateOfSeveralDayFilesIsComparedWhole)
{
  fixture::writeDayIndex(tree.path(), "202103", "7.idxa", header, {record(1), record(2)});
  load({"--bulk"});
  // The date's second day file came after the run: the first is stored, the
  // second not, though a record of it is among the rows stored.
  fixture::writeDayIndex(tree.path(), "202103", "7.idxb", header, {record(1), record(3)});
  for (const std::vector<std::string> &mode : modes()) {
    const ProcessResult checked = check(mode);
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_EQ(lineAfter(checked.out, "7.idxb"),
              "\t\tpartly loaded: of the 2 day files of 2021037., 7.idxa stored, 7.idxb not; catload --replace "
              "stores the date anew")
        << checked.out;
    EXPECT_EQ(lineAfter(checked.out, "7.idxa"), lineAfter(checked.out, "7.idxb"));
  }
  // Both stored: held, the record the two share counted twice.
  db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
  load({"--bulk"});
  for (const std::vector<std::string> &mode : modes()) {
    const ProcessResult checked = check(mode);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(occurrences(checked.out, "\t\theld\n"), 2u) << checked.out;
  }
  // One copy of the shared record lost.
  db().exec("DELETE FROM kr_mainindex WHERE pages = 3");
  db().exec(pg() ? "INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs) "
                   "VALUES ('2021037.', 9, 1, 9, 900, 999, 136, ARRAY['R9','C'])"
                 : "INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs) "
                   "VALUES ('2021037.', 9, 1, 9, 900, 999, 136, json_array('R9','C'))");
  const ProcessResult checked = check();
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_EQ(lineAfter(checked.out, "7.idxb"),
            "\t\tdifferent: 7.idxb of 2021037.: 4 records stored, the tree has 4 in its 2 day files of 2021037.; first "
            "record not stored "
            "as it stands: #2 (pages 3, volume 1, fileno 3, ofst 300, lastofst 399, reclen 136, refs R3 C); "
            "catload --replace stores the date anew")
      << checked.out;
}

TEST_P(CatloadCheck, ADateAnotherSystemSharesIsJudgedByWhatCanBeTold)
{
  writeSmallTree(tree.path());
  load();
  db().exec("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('FIN', '20210102')");
  // The date now has three rows against the two records of 02.idx. The surplus row may belong to
  // FIN, so it must not make the day different, and the status stays 0.
  db().exec(pg() ? "INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs) "
                   "VALUES ('20210102', 9, 9, 9, 9, 9, 9, ARRAY['FIN'])"
                 : "INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs) "
                   "VALUES ('20210102', 9, 9, 9, 9, 9, 9, json_array('FIN'))");
  const ProcessResult checked = check();
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_EQ(lineAfter(checked.out, "02.idx"),
            "\t\theld, as far as can be told (another system has a day row of 20210102: records carry no system "
            "id, so the comparison covers both systems' records)");
}

// A day file that cannot be read whole is named with its reason and the
// check goes on to the end; the summary counts it, standard error has the
// summary whenever the archive does not match, and the status tells an
// archive found different (1) from a check that could not read a day file
// and found nothing else (2). --keep-going changes nothing of it.
TEST_P(CatloadCheck, ADamagedDayFileIsNamedAndTheCheckGoesOn)
{
  writeSmallTree(tree.path());
  fixture::writeDayIndex(tree.path(), "202103", "7.idxa", header, {record(7)});
  fixture::writeDayIndex(tree.path(), "202103", "7.idxb", header, {record(8)});
  load({"--bulk"});
  const std::string cut = tree / "202101/02.idx";
  const std::string whole = fixture::readFile(cut);
  fixture::writeFile(cut, whole.substr(0, whole.size() - 3));
  const std::string cutToo = tree / "202103/7.idxa";
  const std::string wholeToo = fixture::readFile(cutToo);
  fixture::writeFile(cutToo, wholeToo.substr(0, wholeToo.size() - 3));
  struct Case {
    const char *name;
    std::function<void()> change;
    int status;
    const char *summary;
  } cases[] = {
      {"nothing else", [] {}, 2,
       "checked 5 day files: 2 held, 0 missing, 0 partly loaded, 0 different, 3 not judged; 0 dates not in the "
       "tree: the archive does not match the tree"},
      {"a day missing besides",
       [&] {
         db().exec("DELETE FROM kr_mainindex_def WHERE indexdate = '20210205'");
         db().exec("DELETE FROM kr_mainindex WHERE indexdate = '20210205'");
       },
       1,
       "checked 5 day files: 1 held, 1 missing, 0 partly loaded, 0 different, 3 not judged; 0 dates not in the "
       "tree: the archive does not match the tree"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    for (std::vector<std::string> mode : modes()) {
      for (bool keepGoing : {false, true}) {
        if (keepGoing)
          mode.push_back("--keep-going");
        const ProcessResult checked = check(mode);
        EXPECT_EQ(checked.status, c.status) << checked.out << checked.err;
        EXPECT_EQ(lineAfter(checked.out, "02.idx"),
                  "\t\tleft out: Damaged index file (not a whole number of records): " + cut)
            << checked.out;
        // The date's other day file cannot be judged without it.
        EXPECT_EQ(lineAfter(checked.out, "7.idxb"), "\t\tnot judged: 7.idxb of 2021037.: 7.idxa could not be read")
            << checked.out;
        EXPECT_NE(checked.out.find("\n" + std::string(c.summary) + "\n"), std::string::npos) << checked.out;
        EXPECT_NE(checked.err.find("catload: " + std::string(c.summary) + "\n"), std::string::npos) << checked.err;
      }
    }
  }
}

// Standard error has the summary when the archive does not match, and
// nothing when it does; each line of a difference names its day file and
// date, whatever else the date holds.
TEST_P(CatloadCheck, AMismatchIsToldOnStandardErrorWithItsDayFilesAndDates)
{
  writeSmallTree(tree.path());
  load({"--bulk"});
  const ProcessResult matching = check();
  EXPECT_EQ(matching.status, 0) << matching.out << matching.err;
  EXPECT_EQ(matching.err, "");
  db().exec("DELETE FROM kr_mainindex WHERE pages = 4");
  db().exec("DELETE FROM kr_mainindex_def WHERE indexdate = '20210205'");
  db().exec("DELETE FROM kr_mainindex WHERE indexdate = '20210205'");
  const ProcessResult checked = check();
  EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
  EXPECT_EQ(lineAfter(checked.out, "02.idx").rfind("\t\tdifferent: 02.idx of 20210102: 1 records stored", 0), 0u)
      << checked.out;
  EXPECT_EQ(lineAfter(checked.out, "05.idx"), "\t\tmissing: 05.idx of 20210205") << checked.out;
  EXPECT_EQ(testkit::lines(checked.err),
            (std::vector<std::string>{"catload: checked 3 day files: 1 held, 1 missing, 0 partly loaded, 1 different; "
                                      "0 dates not in the tree: the archive does not match the tree"}));
}

// A user who may only read: on PostgreSQL a role granted SELECT alone whose
// transactions are read-only, as on a standby; on SQLite a file of mode 0444
// in a folder the user cannot write, opened by user nobody.
TEST_P(CatloadCheck, AUserWhoMayOnlyReadChecksAndWritesNothing)
{
  writeSmallTree(tree.path());
  load();
  testkit::TempDir secret;
  chmod(secret.path().c_str(), 0755);
  testkit::ProcessOptions options;
  std::string secfile = secret / "secfile";
  std::string fileBefore;
  if (pg()) {
    // PostgreSQL roles belong to the whole server and not to one database, so the scratch
    // database's name is added to keep the role name distinct.
    const std::string role = "reader_" + db().pgsql().name();
    db().exec("CREATE ROLE " + role + " LOGIN PASSWORD 'pw'; GRANT SELECT ON kr_mainindex, kr_mainindex_def TO " +
              role + "; ALTER ROLE " + role + " SET default_transaction_read_only = on");
    testkit::PgScratchDb::Login login = db().pgsql().login();
    login.user = role;
    login.password = "pw";
    testkit::writeSecretFile(secfile, db().pgsql().secfileText(login));
  } else {
    secfile = db().secfile();
    // Another user needs search permission on the folder as well as read permission on the file to
    // open the login file.
    chmod(fs::path(secfile).parent_path().c_str(), 0755);
    chmod(secfile.c_str(), 0644);
    chmod(db().sqlite().path().c_str(), 0444);
    // Keeps the file's bytes as well as its rows, since a write could alter the file and leave
    // every row as it was.
    fileBefore = fixture::readFile(db().sqlite().path());
    options.unprivileged = true;
  }
  chmod(tree.path().c_str(), 0755);
  // The iterator does not visit the root folder itself, which is why that is opened up separately.
  // Folders need the execute bit to be entered; files need only be readable.
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(tree.path()))
    chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  const testkit::Rows before = allRows(db());
  for (const std::vector<std::string> &mode : modes()) {
    // The arguments are put together here because the fixture's check() uses the owner's login and
    // default options.
    std::vector<std::string> args{"--check"};
    args.insert(args.end(), mode.begin(), mode.end());
    args.insert(args.end(), {"MIS", tree.path()});
    const ProcessResult checked = catload(secfile, args, options);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(occurrences(checked.out, "\t\theld\n"), 3u) << checked.out;
  }
  EXPECT_EQ(allRows(db()), before);
  if (!pg()) {
    EXPECT_EQ(fixture::readFile(db().sqlite().path()), fileBefore);
    // SQLite puts its rollback journal beside the database under this name; one left behind would
    // be a sign of a write begun.
    EXPECT_FALSE(fs::exists(db().sqlite().path() + "-journal"));
  }
}

// Status 255 keeps a check that could not be made apart from status 1, where the check was made
// and found a difference.
TEST_P(CatloadCheck, AnArchiveThatCannotBeReadGives255)
{
  writeSmallTree(tree.path());
  load();
  const std::vector<std::pair<const char *, std::string>> cases{
      {"no record table", "DROP TABLE kr_mainindex"},
      {"no day table", "DROP TABLE kr_mainindex_def"},
  };
  for (const auto &[name, breakIt] : cases) {
    SCOPED_TRACE(name);
    // A new database for each case, so that the table dropped in one is present in the next.
    testkit::ScratchDatabase broken(GetParam());
    broken.exec(breakIt);
    const ProcessResult checked = catload(broken.secfile(), {"--check", "MIS", tree.path()});
    EXPECT_EQ(checked.status, 255) << checked.out << checked.err;
    // No summary line may appear, since its counts would pass for a finished comparison.
    EXPECT_EQ(checked.out.find("checked "), std::string::npos) << checked.out;
  }
  if (pg()) {
    // A role that may not read the tables.
    const std::string role = "stranger_" + db().pgsql().name();
    // The role can log in but is granted nothing on the tables, so the failure comes from reading
    // them and not from connecting.
    db().exec("CREATE ROLE " + role + " LOGIN PASSWORD 'pw'");
    testkit::PgScratchDb::Login login = db().pgsql().login();
    login.user = role;
    login.password = "pw";
    testkit::TempDir secret;
    testkit::writeSecretFile(secret / "secfile", db().pgsql().secfileText(login));
    const ProcessResult checked = catload(secret / "secfile", {"--check", "MIS", tree.path()});
    EXPECT_EQ(checked.status, 255) << checked.out << checked.err;
    // Both streams are searched, so the test does not depend on which of them carries the server's
    // message.
    EXPECT_NE((checked.out + checked.err).find("permission denied"), std::string::npos) << checked.out << checked.err;
  }
}

// Runs each test above once per backend; the string is what GetParam() returns.
INSTANTIATE_TEST_SUITE_P(Backends, CatloadCheck, ::testing::Values("sqlite", "pgsql"));

} // namespace
