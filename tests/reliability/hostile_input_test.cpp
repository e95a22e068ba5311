// Texts that look like SQL or hold any byte: stored as they are, or refused
// with a message, and never run as SQL.
#include <gtest/gtest.h>

#include <memory>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

// Feeds quotes, backslashes, SQL fragments and raw bytes through catload and usermint and reads
// back what was stored, on SQLite and PostgreSQL alike. Values are compared as hexadecimal text:
// hex() encodes what was sent, and hexOf() builds the SQL expression that encodes the stored
// column, so neither quoting nor display can hide a changed byte. Texts in valid UTF-8 must arrive
// unchanged on both backends, while these four bytes, which are not UTF-8, are kept by one and
// refused by the other.
const std::string highBytes = "\x80\xA9\xC3\xFF";

// Each entry is valid UTF-8, so both backends can hold it, and fits the 30 bytes the index header
// below allows for a reference.
const std::vector<std::string> hostileTexts = {
    "O'Brien",
    "'); DROP TABLE qel_user; --",
    "x'||(SELECT 1)||'",
    "back\\slash\\'",
    "semi;colon;",
    "caf\xC3\xA9",
};

std::string hex(const std::string &bytes)
{
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: a negative char would index outside the digits. 0xC3 splits
  // into 12 and 3 and gives "C3", in upper case as SQLite's hex() writes it.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class HostileInput : public testkit::BackendTest {
protected:
  std::string secfile() const { return db().secfile(); }
  testkit::Rows query(const std::string &sql) const { return db().query(sql); }
  long count(const std::string &table) const { return db().count(table); }
  // PostgreSQL's encode() writes lower case, hence the upper().
  std::string hexOf(const std::string &expr) const { return pg() ? "upper(encode(convert_to(" + expr + ", 'UTF8'), 'hex'))" : "hex(" + expr + ")"; }

};

TEST_P(HostileInput, CatloadStoresSystemIdsAndReferencesByteForByte)
{
  for (const std::string &text : hostileTexts) {
    SCOPED_TRACE(text);
    testkit::TempDir tree;
    fixture::writeDayIndex(tree.path(), "202101", "05.idx", {'M', 1.0f, 2, 30}, {{1, 1, 1, 1, 1, 1, {text, "plain"}, "", 0, ""}});
    // The database is shared by all rounds, so rows pile up; the checks compare with this count
    // and read the newest row by its physical position.
    const long daysBefore = count("kr_mainindex_def");
    const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {text, tree.path()}, testkit::withSecfile(secfile()));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(count("kr_mainindex_def"), daysBefore + 1);
    EXPECT_EQ(query("SELECT " + hexOf("systemid") + " FROM kr_mainindex_def ORDER BY " + (pg() ? "ctid" : "rowid") +
                    " DESC LIMIT 1"),
              (testkit::Rows{{hex(text)}}));
    // The first element is 1 in a PostgreSQL array and 0 in a JSON path.
    const std::string firstRef = pg() ? "refs[1]" : "json_extract(refs, '$[0]')";
    EXPECT_EQ(query("SELECT " + hexOf(firstRef) + " FROM kr_mainindex ORDER BY " + (pg() ? "ctid" : "rowid") +
                    " DESC LIMIT 1"),
              (testkit::Rows{{hex(text)}}));
  }
  EXPECT_EQ(count("qel_user"), 0);
}

TEST_P(HostileInput, UsermintStoresNamesAndAnswersByteForByte)
{
  for (const std::string &text : hostileTexts) {
    SCOPED_TRACE(text);
    // Cut at the first space, "'); DROP TABLE qel_user; --" leaves "');". A text without a space
    // is used whole.
    const std::string answer = text.substr(0, text.find(' ')); // answers are single words
    const testkit::ProcessResult result = testkit::runTool(USERMINT_BIN, {text}, testkit::withSecfile(secfile(), answer + " " + answer + " " + answer + "\n"));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // The name is passed in hexadecimal, so the test's own query does not depend on quoting.
    EXPECT_EQ(query("SELECT " + hexOf("realname") + " FROM qel_user WHERE username = " +
                    (pg() ? "convert_from(decode('" + hex(text) + "', 'hex'), 'UTF8')" : "CAST(X'" + hex(text) + "' AS TEXT)")),
              (testkit::Rows{{hex(answer)}}));
  }
  // One user per text, and the table named in the DROP TABLE text is still there.
  EXPECT_EQ(count("qel_user"), static_cast<long>(hostileTexts.size()));
  EXPECT_EQ(count("kr_mainindex"), 0);
}

// Bytes that are not UTF-8: SQLite keeps them; a UTF-8 PostgreSQL database
// refuses them, and the tool says so and stores nothing.
TEST_P(HostileInput, BytesOutsideUtf8)
{
  testkit::TempDir tree;
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", {'M', 1.0f, 1, 30}, {{1, 1, 1, 1, 1, 1, {highBytes}, "", 0, ""}});
  const testkit::ProcessResult load = testkit::runTool(CATLOAD_BIN, {"SYS" + highBytes, tree.path()}, testkit::withSecfile(secfile()));
  const testkit::ProcessResult mint = testkit::runTool(USERMINT_BIN, {"u" + highBytes}, testkit::withSecfile(secfile(), "p p r" + highBytes + "\n"));
  if (pg()) {
    // Both tools must pass on the server's reason and end with 255.
    for (const testkit::ProcessResult *result : {&load, &mint}) {
      EXPECT_EQ(result->status, 255);
      EXPECT_NE(result->err.find("invalid byte sequence"), std::string::npos) << result->err;
    }
    EXPECT_EQ(mint.out.find("User added"), std::string::npos);
    EXPECT_EQ(count("kr_mainindex_def") + count("kr_mainindex") + count("qel_user"), 0);
  } else {
    EXPECT_EQ(load.status, 0);
    EXPECT_EQ(mint.status, 0);
    EXPECT_EQ(query("SELECT hex(systemid) FROM kr_mainindex_def"), (testkit::Rows{{hex("SYS" + highBytes)}}));
    EXPECT_EQ(query("SELECT hex(json_extract(refs, '$[0]')) FROM kr_mainindex"), (testkit::Rows{{hex(highBytes)}}));
    EXPECT_EQ(query("SELECT hex(username), hex(realname) FROM qel_user"),
              (testkit::Rows{{hex("u" + highBytes), hex("r" + highBytes)}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, HostileInput, ::testing::Values("sqlite", "pgsql"));

} // namespace
