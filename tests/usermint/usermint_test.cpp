// usermint as a process: the dialogue on standard input, the row stored, and
// the password kept only as a crypt(3) hash.
#include <gtest/gtest.h>

#include <crypt.h>
#include <memory>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;

// The prompts adjoin because the line break after a hidden answer is written only when echo was
// turned off on a terminal, and here the input is no terminal.
const std::string askPair = "New password: Re-type new password: ";
const std::string noMatch = "Passwords do not match\n";
const std::string done = "Real name: User added\n";

bool hashMatches(const std::string &password, const std::string &hash)
{
  // crypt_data is a large structure, so it goes on the heap rather than the stack.
  auto data = std::make_unique<crypt_data>();
  // The stored hash serves as the setting: its method and salt make the right password yield the
  // same string again. A null result counts as no match.
  const char *again = crypt_r(password.c_str(), hash.c_str(), data.get());
  return again && hash == again;
}

TEST(Usermint, WrongArgumentCountPrintsUsageOnly)
{
  // One argument too few and one too many. Neither run shows a prompt, although the input would
  // answer them all.
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"ann", "bob"}}) {
    testkit::ProcessResult result = testkit::runTool(USERMINT_BIN, args, testkit::withSecfile("/nonexistent/secfile", "pw pw Ann\n"));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "Usage - usermint <username>\n");
  }
}

TEST(Usermint, MissingParameterFileIsToldAfterTheDialogue)
{
  testkit::TempDir dir;
  testkit::ProcessResult result = testkit::runTool(USERMINT_BIN, {"ann"}, testkit::withSecfile(dir / "secfile", "pw pw Ann\n"));
  EXPECT_EQ(result.status, 255);
  // All three prompts come before the complaint, so the parameter file is opened only once the
  // answers are complete.
  EXPECT_EQ(result.out, askPair + "Real name: Unable to open: " + dir / "secfile" + "\n");
}

class UsermintDialogue : public testkit::BackendTest {
protected:
  std::string secfile() const { return db().secfile(); }
  testkit::Rows users() const
  {
    // Ordered by name so that two results can be compared as wholes, whatever order the database
    // returns rows in.
    return db().query("SELECT username, userpassword, realname FROM qel_user ORDER BY username");
  }
  void clear() const { db().exec("DELETE FROM qel_user"); }
};

TEST_P(UsermintDialogue, StoresTheUserWithAHashedPassword)
{
  const struct {
    const char *name;
    std::string user, input, out, password, realname;
  } cases[] = {
      {"plain", "ann", "s3cret s3cret\nAnn\n", askPair + done, "s3cret", "Ann"},
      {"three words on one line", "ann", "pw pw Ann\n", askPair + done, "pw", "Ann"},
      {"retry after a mismatch", "ann", "a b\n\n\nc c\nAnn\n", askPair + noMatch + askPair + done, "c", "Ann"},
      {"case matters", "ann", "Pw pw\nx x Ann\n", askPair + noMatch + askPair + done, "x", "Ann"},
      {"blank inside a password", "ann", "my pass\nmy pass\nok ok Ann\n",
       askPair + noMatch + askPair + noMatch + askPair + done, "ok", "Ann"},
      {"input ends right after the real name", "ann", "pw pw Ann", askPair + done, "pw", "Ann"},
      {"real name of two words", "ann", "p p John Smith\n", askPair + done, "p", "John Smith"},
      {"real name on a line of its own, blanks around it", "ann", "p\np\n\n \tJane  Doe \r\nnext line\n", askPair + done,
       "p", "Jane  Doe"},
      {"real name ends at the line end", "ann", "p p Ann Lee\nBob\n", askPair + done, "p", "Ann Lee"},
      {"quotes everywhere", "o'brien", "pa'ss pa'ss D'Arcy\n", askPair + done, "pa'ss", "D'Arcy"},
      {"empty user name", "", "p p R\n", askPair + done, "p", "R"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    testkit::ProcessResult result = testkit::runTool(USERMINT_BIN, {c.user}, testkit::withSecfile(secfile(), c.input));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    const testkit::Rows rows = users();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.user);
    EXPECT_EQ(rows[0][2], c.realname);
    EXPECT_NE(rows[0][1], c.password);
    EXPECT_TRUE(hashMatches(c.password, rows[0][1])) << rows[0][1];
    if (c.password.size() >= 5) { // short ones occur inside the prompts
      EXPECT_EQ(result.out.find(c.password), std::string::npos);
    }
  }
}

TEST_P(UsermintDialogue, TakenUserNameIsRefusedWithoutUserAdded)
{
  ASSERT_EQ(testkit::runTool(USERMINT_BIN, {"ann"}, testkit::withSecfile(secfile(), "one one First\n")).status, 0);
  testkit::ProcessResult again = testkit::runTool(USERMINT_BIN, {"ann"}, testkit::withSecfile(secfile(), "two two Second\n"));
  EXPECT_EQ(again.status, 255);
  // The second run goes through the whole dialogue and then shows no "User added", as the clash
  // appears only on insertion.
  EXPECT_EQ(again.out, askPair + "Real name: ");
  // PostgreSQL's own error text is passed on, so only its start is looked for; with SQLite the
  // whole message is usermint's.
  if (pg())
    EXPECT_NE(again.err.find("usermint: ERROR:  duplicate key value"), std::string::npos) << again.err;
  else
    EXPECT_EQ(again.err, "usermint: user ann was not added (the name may be taken)\n");
  const testkit::Rows rows = users();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "First");
  // The hash must still fit the first password, so the refused run has not overwritten it with
  // "two".
  EXPECT_TRUE(hashMatches("one", rows[0][1]));
}

// Answers that cannot make a whole row: the run stops before the database is
// opened, with a message and 255, and the table keeps exactly what it had.
TEST_P(UsermintDialogue, IncompleteOrUnstorableAnswersStoreNothing)
{
  const std::string ended = "End of input before all answers were given, user not added";
  const std::string nulPassword = "Password contains a NUL byte, user not added";
  const std::string nulRealName = "Real name contains a NUL byte, user not added";
  // The `s` suffix keeps the NUL bytes: as a plain literal, "p\0w p\0w Ann\n" would become a
  // string holding just "p". The two NUL passwords match each other, so the refusal comes after
  // both password prompts and before the one for the real name.
  const struct {
    const char *name;
    std::string input, out, message;
  } cases[] = {
      {"input empty from the start", "", "New password: ", ended},
      {"input ends after one answer", "only", "New password: Re-type new password: ", ended},
      {"input ends after a mismatch", "a b\n", askPair + noMatch + "New password: ", ended},
      {"input ends before the real name", "pw pw\n", askPair + "Real name: ", ended},
      {"password holding a NUL byte", "p\0w p\0w Ann\n"s, askPair, nulPassword},
      {"real name holding a NUL byte", "pw pw A\0n\n"s, askPair + "Real name: ", nulRealName},
  };
  // A row present beforehand lets the comparison catch deletions and changes as well as additions.
  db().exec("INSERT INTO qel_user (username, userpassword, realname) VALUES ('bob', 'x', 'Bob')");
  const testkit::Rows before = users();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ProcessResult result = testkit::runTool(USERMINT_BIN, {"ann"}, testkit::withSecfile(secfile(), c.input));
    EXPECT_EQ(result.status, 255);
    // The message ends the dialogue on standard output and is repeated on standard error with the
    // program's name in front.
    EXPECT_EQ(result.out, c.out + c.message + "\n");
    EXPECT_EQ(result.err, "usermint: " + c.message + "\n");
    EXPECT_EQ(users(), before);
    // Counts cannot be negative, so a sum of 0 means that both index tables are empty.
    EXPECT_EQ(db().count("kr_mainindex_def") + db().count("kr_mainindex"), 0);
  }
}

// Runs each UsermintDialogue test once per backend; the name given here selects the database.
INSTANTIATE_TEST_SUITE_P(Backends, UsermintDialogue, ::testing::Values("sqlite", "pgsql"));

// The library tells why SQLite did not store the row; usermint says whose row it was.
TEST(UsermintLite, RowTheDatabaseDoesNotStoreIsReported)
{
  testkit::SqliteFile db;
  // The database still opens without this table, so the failure comes from the INSERT itself.
  db.exec("DROP TABLE qel_user");
  testkit::ProcessResult result = testkit::runTool(USERMINT_BIN, {"ann"}, testkit::withSecfile(db.secfile(), "pw pw Ann\n"));
  EXPECT_EQ(result.status, 255);
  // `rfind` with position 0 matches only at the start, which makes this a prefix test: the rest of
  // the statement, with its varying hash, is left open.
  EXPECT_EQ(result.out.rfind(askPair + "Real name: SQLITE error: 1 Statement - INSERT INTO qel_user ", 0), 0u)
      << result.out;
  EXPECT_EQ(result.out.find("User added"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "usermint: user ann was not added\n");
}

TEST(UsermintPg, ConnectionFailureEndsWithoutUserAdded)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  testkit::TempDir dir;
  testkit::PgScratchDb::Login login = pg.login();
  // Everything else in the login stays valid, so the server is reached and refuses the password.
  login.password += "-wrong";
  fixture::writeFile(dir / "secfile", pg.secfileText(login));
  testkit::ProcessResult result = testkit::runTool(USERMINT_BIN, {"ann"}, testkit::withSecfile(dir / "secfile", "pw pw Ann\n"));
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, askPair + "Real name: Database could not be opened: " + dir / "secfile" + "\n");
  EXPECT_NE(result.err.find("password authentication failed"), std::string::npos) << result.err;
  // Counted through the fixture's own connection, which does not use the spoiled password.
  EXPECT_EQ(pg.count("qel_user"), 0);
}

// "pgsqlpq" names a PostgreSQL server but no backend serves it: refused like
// a missing type, and the server it names is left untouched.
TEST(UsermintPg, TypePgsqlpqIsRefused)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  const std::string secfile = pg.writeSecfile("pgsqlpq");
  // The message names both the type and the parameter file, and is expected on both streams below.
  const std::string message = "Database type pgsqlpq is not supported, nothing can be stored: " + secfile;
  testkit::ProcessResult result = testkit::runTool(USERMINT_BIN, {"ann"}, testkit::withSecfile(secfile, "pw pw Ann\n"));
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, askPair + "Real name: " + message + "\n");
  EXPECT_EQ(result.err, "usermint: " + message + "\n");
  EXPECT_EQ(pg.count("qel_user"), 0);
}

} // namespace
