// TBulkWriter on real SQLite files and the test PostgreSQL: values stored
// unchanged, one transaction per day, the connection handed back.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdexcept>

#include "TBulkWriter.hxx"
#include "capture.h"
#include "databases.h"
#include "index_fixture.h"
#include "qeldb"

namespace {

using testkit::Rows;

// Makes a row whose fixed fields include negative values and the smallest int. hasPageFile is
// given apart from the offsets, so a page file without offsets can be told from no page file at
// all.
TRecordRow record(int ofst, std::vector<std::string> refs, bool hasPageFile = false, std::vector<int> offsets = {})
{
  TRecordRow r;
  r.Pages = 65535;
  r.Volume = -1;
  r.FileNo = -32768;
  r.Ofst = ofst;
  // Written as a subtraction because 2147483648 does not fit an int, so its negation would not be
  // an int constant.
  r.LastOfst = -2147483647 - 1;
  r.RecLen = 136;
  r.Refs = std::move(refs);
  r.HasPageFile = hasPageFile;
  r.PageOffsets = std::move(offsets);
  return r;
}

class BulkWriter : public testkit::BackendTest {
protected:
  // The references as separate rows, in order, and the offsets as one text.
  Rows refsOf(int ofst) const
  {
    // One row per reference keeps commas, quotes and braces inside a value from being taken for
    // separators. For an array the json_each key is the numeric index, so element 10 sorts after
    // element 9.
    return db().query(pg() ? "SELECT unnest(refs) FROM kr_mainindex WHERE ofst = " + std::to_string(ofst)
                           : "SELECT j.value FROM kr_mainindex, json_each(kr_mainindex.refs) j WHERE ofst = " +
                                 std::to_string(ofst) + " ORDER BY j.key");
  }
  std::string pagesOf(int ofst) const
  {
    // The text '<null>' keeps a missing offset list apart from an empty one. at(0) throws if no
    // row has this offset, which fails the test instead of reading past the end.
    return db()
        .query(pg() ? "SELECT fastpages::text || ' ' || coalesce(fastpagesofst::text, '<null>') FROM kr_mainindex "
                      "WHERE ofst = " + std::to_string(ofst)
                    : "SELECT fastpages || ' ' || coalesce(fastpagesofst, '<null>') FROM kr_mainindex WHERE ofst = " +
                          std::to_string(ofst))
        .at(0)
        .at(0);
  }
};

TEST_P(BulkWriter, StoresEveryValueUnchanged)
{
  // Each value could be damaged by some text form on the way: quotes in SQL, tabs, line ends and
  // backslashes in COPY, braces and commas in array literals, and NULL, \N and the empty text
  // where null is marked. The 14 values are shared out below as 5, 5 and 4.
  const std::vector<std::string> hostile{"O'Neil",     "back\\slash", "{braces}",  "a,b",  "\"dq\"",
                                         "tab\there",  "line\nend",   "cr\rx",     "NULL", "",
                                         " blank ",    "\xc3\xa9t\xc3\xa9", "\\N", "\x01\x7f"};
  // 300 offsets from -100000 to 299 * 4096 - 100000 = 1124704, so both signs and a long list are
  // covered.
  std::vector<int> manyPages;
  for (int p = 0; p < 300; ++p)
    manyPages.push_back(p * 4096 - 100000);
  {
    // The writer refers to the database, so it is declared after it and destroyed before it. Both
    // are gone at the end of the block, before the tables are read.
    TDatabase database(db().secfile());
    TBulkWriter writer(database);
    writer.BeginDay("O'Hara\t\\", "20210105");
    writer.AddRecord(record(1, {hostile.begin(), hostile.begin() + 5}));
    writer.AddRecord(record(2, {hostile.begin() + 5, hostile.begin() + 10}, true, {0, 1024, -1}));
    writer.AddRecord(record(3, {hostile.begin() + 10, hostile.end()}, true, {}));
    writer.AddRecord(record(4, {}, true, manyPages));
    writer.AddRecord(record(5, {"A"}));
    // The count is of records only; the day row is not included.
    EXPECT_EQ(writer.CommitDay(), 5);
  }
  EXPECT_EQ(db().query("SELECT systemid, indexdate FROM kr_mainindex_def"), (Rows{{"O'Hara\t\\", "20210105"}}));
  // DISTINCT folds the five records into one row only if all of them hold the same values in these
  // columns.
  EXPECT_EQ(db().query("SELECT DISTINCT indexdate, pages, volume, fileno, lastofst, reclen FROM kr_mainindex"),
            (Rows{{"20210105", "65535", "-1", "-32768", "-2147483648", "136"}}));
  Rows expected;
  for (const std::string &ref : hostile)
    expected.push_back({ref});
  Rows stored;
  // Record 4 has no references and adds nothing. Record 5 is left out because its "A" is not among
  // the hostile values; it is checked by itself further down.
  for (int ofst : {1, 2, 3, 4})
    for (const auto &row : refsOf(ofst))
      stored.push_back(row);
  EXPECT_EQ(stored, expected);

  std::string manyText;
  for (int value : manyPages)
    manyText += (manyText.empty() ? "" : ",") + std::to_string(value);
  if (pg()) {
    EXPECT_EQ(pagesOf(1), "false <null>");
    EXPECT_EQ(pagesOf(2), "true {0,1024,-1}");
    EXPECT_EQ(pagesOf(3), "true {}");
    EXPECT_EQ(pagesOf(4), "true {" + manyText + "}");
    EXPECT_EQ(db().query("SELECT refs::text FROM kr_mainindex WHERE ofst IN (4, 5) ORDER BY ofst"),
              (Rows{{"{}"}, {"{A}"}}));
  } else {
    // The texts that json_array makes of the same values in a default run.
    EXPECT_EQ(pagesOf(1), "FALSE <null>");
    EXPECT_EQ(pagesOf(2), "TRUE [0,1024,-1]");
    EXPECT_EQ(pagesOf(3), "TRUE []");
    EXPECT_EQ(pagesOf(4), "TRUE [" + manyText + "]");
    // Comparing with json_array's own result checks the escaping as well as the values, and typeof
    // rules out a blob. Only record 1 holds these five references, hence the count of 1.
    EXPECT_EQ(db().query("SELECT count(*) FROM kr_mainindex WHERE refs = json_array('O''Neil','back\\slash',"
                         "'{braces}','a,b','\"dq\"') AND typeof(refs) = 'text'"),
              (Rows{{"1"}}));
    EXPECT_EQ(db().query("SELECT refs FROM kr_mainindex WHERE ofst IN (4, 5) ORDER BY ofst"), (Rows{{"[]"}, {"[\"A\"]"}}));
    // Shows that numbers are stored as integers and the date as text, which the printed values
    // alone would not tell.
    EXPECT_EQ(db().query("SELECT DISTINCT typeof(pages), typeof(ofst), typeof(indexdate) FROM kr_mainindex"),
              (Rows{{"integer", "integer", "text"}}));
  }
}

// One writer takes three days in turn, so it must be usable again after both a commit and a
// rollback. The records left are 1 from the first day and 2 from the third.
TEST_P(BulkWriter, ADayIsStoredWholeOrNotAtAll)
{
  TDatabase database(db().secfile());
  TBulkWriter writer(database);
  writer.BeginDay("MIS", "20210101");
  writer.AddRecord(record(1, {"A"}));
  EXPECT_EQ(writer.CommitDay(), 1);

  writer.BeginDay("MIS", "20210102");
  writer.AddRecord(record(2, {"B"}));
  // Nothing of an open day is seen from outside.
  EXPECT_EQ(db().count("kr_mainindex"), 1);
  writer.RollbackDay();
  EXPECT_FALSE(writer.DayOpen());

  writer.BeginDay("MIS", "20210103");
  writer.AddRecord(record(3, {"C"}));
  writer.AddRecord(record(4, {"D"}, true, {7}));
  EXPECT_EQ(writer.CommitDay(), 2);

  EXPECT_EQ(db().query("SELECT indexdate FROM kr_mainindex_def ORDER BY 1"), (Rows{{"20210101"}, {"20210103"}}));
  EXPECT_EQ(db().count("kr_mainindex"), 3);
}

TEST_P(BulkWriter, AnOpenDayIsRolledBackWhenTheWriterGoes)
{
  TDatabase database(db().secfile());
  {
    // The block ends with the day still open and neither CommitDay nor RollbackDay called, so the
    // rollback is left to the writer's destructor.
    TBulkWriter writer(database);
    writer.BeginDay("MIS", "20210104");
    writer.AddRecord(record(5, {"E"}));
  }
  EXPECT_EQ(db().count("kr_mainindex_def"), 0);
  EXPECT_EQ(db().count("kr_mainindex"), 0);
  // The database object takes statements again, with its own transaction rules.
  database.ExecSql("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20210105') ;");
  // On PostgreSQL the statement before waits in a transaction until this call, so the count below
  // also shows that Commit works again once the writer is gone.
  database.Commit();
  EXPECT_EQ(db().count("kr_mainindex_def"), 1);
}

TEST_P(BulkWriter, StatementsRunBeforeTheWriterAreKept)
{
  TDatabase database(db().secfile());
  // No Commit follows, yet the row must be visible from outside while the database object is still
  // alive. Making or ending the writer therefore must not drop work that is pending.
  database.ExecSql("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20201231') ;");
  {
    TBulkWriter writer(database);
    writer.BeginDay("MIS", "20210101");
    // A day without records still gets its day row, so the total is 1 + 1 = 2.
    writer.CommitDay();
  }
  EXPECT_EQ(db().count("kr_mainindex_def"), 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, BulkWriter, ::testing::Values("sqlite", "pgsql"));

TEST(BulkWriterPg, ARejectedDayIsLostAndTheNextOneIsStored)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  TDatabase database(pg.secfile());
  TBulkWriter writer(database);
  writer.BeginDay("MIS", "20210101");
  writer.AddRecord(record(1, {"A"}));
  // Not UTF-8: the server refuses the COPY, at the latest when it ends.
  try {
    // The bytes ff and fe occur in no UTF-8 text. The refusal may come from this call or only from
    // CommitDay, so both stand in the try block; FAIL returns from the test if neither throws.
    writer.AddRecord(record(2, {"\xff\xfe"}));
    writer.CommitDay();
    FAIL() << "stored";
  } catch (const std::exception &) {
  }
  // The failed day is closed here before the next BeginDay; the writer and its connection stay in
  // use.
  writer.RollbackDay();
  writer.BeginDay("MIS", "20210102");
  writer.AddRecord(record(3, {"C"}));
  EXPECT_EQ(writer.CommitDay(), 1);
  EXPECT_EQ(pg.query("SELECT indexdate FROM kr_mainindex_def"), (Rows{{"20210102"}}));
  EXPECT_EQ(pg.query("SELECT ofst FROM kr_mainindex"), (Rows{{"3"}}));
}

TEST(BulkWriterPg, ADayWhoseDayRowIsRefusedKeepsNoRecord)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  // The constraint refuses the day row and not the record, so the record of 20210102 can only
  // disappear if both are in one transaction.
  pg.exec("ALTER TABLE kr_mainindex_def ADD CHECK (indexdate <> '20210102')");
  TDatabase database(pg.secfile());
  TBulkWriter writer(database);
  for (const char *date : {"20210101", "20210102", "20210103"}) {
    writer.BeginDay("MIS", date);
    // date + 6 points at the two digits of the day, so "20210102" gives offset 2 and the offsets
    // left at the end name the days kept.
    writer.AddRecord(record(std::atoi(date + 6), {date}));
    try {
      writer.CommitDay();
    } catch (const std::exception &) {
      writer.RollbackDay();
    }
  }
  EXPECT_EQ(pg.query("SELECT indexdate FROM kr_mainindex_def ORDER BY 1"), (Rows{{"20210101"}, {"20210103"}}));
  EXPECT_EQ(pg.query("SELECT ofst FROM kr_mainindex ORDER BY 1"), (Rows{{"1"}, {"3"}}));
}

// A record without a page file stores what an INSERT that leaves the page
// file's columns out stores, whatever the table's defaults are.
TEST(BulkWriterPg, RecordsWithoutPageFilesGetTheTablesDefaults)
{
  QEL_REQUIRE_POSTGRES();
  // Each statement changes a fresh table before the writer sees it: other column types, constant
  // defaults, no default, defaults to be computed, and a domain whose own default applies when the
  // column has none.
  const char *const tables[] = {
      "SELECT 1", // the shipped definition: false and NULL
      // Types the binary format is not written for: COPY's text format.
      "ALTER TABLE kr_mainindex ALTER COLUMN refs TYPE varchar(30)[], ALTER COLUMN pages TYPE bigint",
      "ALTER TABLE kr_mainindex ALTER COLUMN fastpages SET DEFAULT true",
      "ALTER TABLE kr_mainindex ALTER COLUMN fastpages DROP NOT NULL, ALTER COLUMN fastpages DROP DEFAULT",
      "ALTER TABLE kr_mainindex ALTER COLUMN fastpagesofst SET DEFAULT '{7,8}'",
      "ALTER TABLE kr_mainindex ALTER COLUMN fastpagesofst SET DEFAULT ARRAY[length(current_user)]",
      "CREATE SEQUENCE s; ALTER TABLE kr_mainindex ALTER COLUMN fastpagesofst SET DEFAULT ARRAY[nextval('s')::int]",
      ("CREATE DOMAIN flag AS boolean DEFAULT true; ALTER TABLE kr_mainindex ALTER COLUMN fastpages DROP DEFAULT, "
       "ALTER COLUMN fastpages TYPE flag"),
  };
  for (const char *table : tables) {
    SCOPED_TRACE(table);
    testkit::PgScratchDb pg;
    pg.exec(table);
    TDatabase database(pg.secfile());
    {
      TBulkWriter writer(database);
      writer.BeginDay("MIS", "20210101");
      // Records with and without a page file are mixed within one day. With the sequence default,
      // records 1, 3 and 4 must draw 1, 2 and 3 and record 2 nothing, as with single INSERTs; a
      // default worked out once for the whole day would not match.
      writer.AddRecord(record(1, {"A"}));
      writer.AddRecord(record(2, {"B"}, true, {5}));
      writer.AddRecord(record(3, {"C"}));
      writer.AddRecord(record(4, {"D"}));
      EXPECT_EQ(writer.CommitDay(), 4);
    }
    // The same records as a default run's INSERTs, the sequence started again.
    if (std::string(table).find("SEQUENCE") != std::string::npos)
      pg.exec("SELECT setval('s', 1, false)");
    // Ends after the first three values, so each use goes on with ofst, lastofst, reclen and refs.
    // The page file's columns are not named, which makes the server fill in their defaults.
    const std::string without = "INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, "
                                "refs) VALUES ('20210102',0,0,0,";
    database.ExecSql(without + "1,0,0,'{A}') ;");
    database.ExecSql("INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs, "
                     "fastpages, fastpagesofst) VALUES ('20210102',0,0,0,2,0,0,'{B}', 'TRUE', ARRAY[5]) ;");
    database.ExecSql(without + "3,0,0,'{C}') ;");
    database.ExecSql(without + "4,0,0,'{D}') ;");
    database.Commit();
    // Only the page columns are compared, since record() gives the other fields values that differ
    // from the zeros inserted here.
    const std::string pages = "SELECT ofst, coalesce(fastpages::text, '<null>'), coalesce(fastpagesofst::text, "
                              "'<null>') FROM kr_mainindex WHERE indexdate = ";
    const Rows inserted = pg.query(pages + "'20210102' ORDER BY ofst");
    EXPECT_EQ(pg.query(pages + "'20210101' ORDER BY ofst"), inserted);
    // Two empty results would be equal too; this makes sure that there were four rows to compare.
    EXPECT_EQ(inserted.size(), 4u);
  }
}

// Tells whether a writer can be made, and destroys it again at once if so. It catches everything
// because a refusal may be a std::string, which is not a std::exception.
bool refused(TDatabase &database)
{
  try {
    TBulkWriter writer(database);
    return false;
  } catch (...) {
    return true;
  }
}

// Everything a writer can refuse is found out before it takes the connection
// over: the database goes on as it was, its open transaction included.
TEST(BulkWriterPg, ARefusedWriterLeavesTheDatabaseAsItWas)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  TDatabase database(pg.secfile());
  database.ExecSql("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20210101') ;");
  pg.exec("DROP TABLE kr_mainindex"); // gone between the run's first statement and the writer
  // In PostgreSQL a statement that fails inside a transaction makes the rest of it fail. Both day
  // rows being stored shows that the refusal neither broke nor ended the transaction begun before
  // it.
  EXPECT_TRUE(refused(database));
  database.ExecSql("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20210102') ;");
  database.Commit();
  EXPECT_EQ(pg.query("SELECT indexdate FROM kr_mainindex_def ORDER BY 1"), (Rows{{"20210101"}, {"20210102"}}));
}

TEST(BulkWriterLite, ARefusedWriterLeavesTheDatabaseAsItWas)
{
  testkit::SqliteFile file;
  file.exec("DROP TABLE kr_mainindex_def");
  TDatabase database(file.secfile());
  // The day table is gone, so the writer is refused, and the statement after it uses the record
  // table that is left. It is seen from outside without a Commit, so no transaction was left open.
  EXPECT_TRUE(refused(database));
  database.ExecSql("INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs) "
                   "VALUES ('20210101',1,1,1,1,1,1,json_array()) ;");
  EXPECT_TRUE(database.LastSqlLanded());
  EXPECT_EQ(file.count("kr_mainindex"), 1);
}

TEST(BulkWriterLite, ADatabaseThatIsNotOpenIsRefused)
{
  testkit::TempDir dir;
  fixture::writeFile(dir / "secfile", dir / "absent.db" + " x x x sqlite\n");
  // Made before the database, so that whatever its constructor writes to standard output is
  // captured. The constructor does not throw for the missing file; the refusal has to come from
  // the writer.
  testkit::StreamCapture out(std::cout);
  TDatabase database(dir / "secfile");
  try {
    TBulkWriter writer(database);
    FAIL() << "writer made";
  } catch (const std::string &message) {
    EXPECT_EQ(message, "Bulk writing needs an open database");
  }
}

TEST(BulkWriterLite, ARowRefusedByAConstraintIsLeftOutQuietly)
{
  testkit::SqliteFile file;
  // With this key the second record of offset 1 is refused. The first one stays, nothing is
  // thrown, and CommitDay counts 2 of the 3 records given.
  file.exec("CREATE UNIQUE INDEX one_ofst ON kr_mainindex (indexdate, ofst)");
  TDatabase database(file.secfile());
  TBulkWriter writer(database);
  writer.BeginDay("MIS", "20210101");
  writer.AddRecord(record(1, {"A"}));
  writer.AddRecord(record(1, {"B"}));
  writer.AddRecord(record(2, {"C"}));
  EXPECT_EQ(writer.CommitDay(), 2);
  EXPECT_EQ(file.query("SELECT json_extract(refs, '$[0]') FROM kr_mainindex ORDER BY ofst"), (Rows{{"A"}, {"C"}}));
}

TEST(BulkWriterLite, AFailureEndsTheDayWithAMessage)
{
  testkit::SqliteFile file;
  TDatabase database(file.secfile());
  TBulkWriter writer(database);
  // Dropped only after the writer is made, so its constructor finds both tables and the failure
  // comes from AddRecord.
  file.exec("DROP TABLE kr_mainindex");
  writer.BeginDay("MIS", "20210101");
  try {
    writer.AddRecord(record(1, {"A"}));
    FAIL() << "stored";
  } catch (const std::runtime_error &error) {
    // rfind from position 0 tests for a prefix, so the message may go on after the table's name.
    EXPECT_EQ(std::string(error.what()).rfind("SQLITE error: 1 no such table: kr_mainindex", 0), 0u) << error.what();
  }
  writer.RollbackDay();
  EXPECT_EQ(file.count("kr_mainindex_def"), 0);
}

} // namespace
