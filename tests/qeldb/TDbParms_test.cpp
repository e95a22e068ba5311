/*
 * Checks how TDbParms turns a parameter file into a connection string and a backend number. A
 * table drives the first test: each content overwrites the same secfile, a new TDbParms reads it,
 * and both results are compared. The second test covers paths that cannot be read as a file, where
 * the constructor throws.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "index_fixture.h"
#include "qeldb"
#include "temp_dir.h"

namespace {

struct ParmsCase {
  const char *content;
  const char *connStrg;
  int dbTypeNo;
};

// Tokens are split at any whitespace, and those after the fifth are ignored. The fifth picks the
// type by exact lower-case match; if it is unknown or absent, the string is empty and the number
// 0. For sqlite only the first token is used.
const ParmsCase parmsCases[] = {
    {"H D U P pgsql\n", "host=H dbname=D user=U password=P", 1},
    {"H\nD\nU\nP\npgsql\n", "host=H dbname=D user=U password=P", 1},
    {"  H \t\tD  U\tP   pgsql", "host=H dbname=D user=U password=P", 1},
    {"\r\nH\vD\fU P\r\npgsql\r\n", "host=H dbname=D user=U password=P", 1},
    {"H D U P pgsql sixth and more tokens", "host=H dbname=D user=U password=P", 1},
    // A value holding a quote or a backslash is quoted, so it stays one value.
    {"H D U p=w'x\\ pgsql", "host=H dbname=D user=U password='p=w\\'x\\\\'", 1},
    {"H D U 'x'host=/elsewhere pgsql", "host=H dbname=D user=U password='\\'x\\'host=/elsewhere'", 1},
    {"H D U 'x'options=-cdefault_transaction_read_only=on pgsql",
     "host=H dbname=D user=U password='\\'x\\'options=-cdefault_transaction_read_only=on'", 1},
    {"/tmp/sock db us'er pw pgsql", "host=/tmp/sock dbname=db user='us\\'er' password=pw", 1},
    {"H D U P pgsqlpq", "host=H dbname=D user=U password=P", 3},
    {"/srv/db/archive.db x x x sqlite", "/srv/db/archive.db", 2},
    {"/srv/db/archive.db sqlite", "", 0},
    {"H D U P PGSQL", "", 0},
    {"H D U P Sqlite", "", 0},
    {"H D U P postgres", "", 0},
    {"H D U P", "", 0},
    {"", "", 0},
};

TEST(TDbParms, ReadsTheFiveTokensAndBuildsTheConnectionString)
{
  testkit::TempDir dir;
  for (const ParmsCase &c : parmsCases) {
    SCOPED_TRACE(c.content);
    fixture::writeFile(dir / "secfile", c.content);
    TDbParms parms(dir / "secfile");
    EXPECT_EQ(parms.GetConnStrg(), c.connStrg);
    EXPECT_EQ(parms.GetDbTypeNo(), c.dbTypeNo);
  }
}

TEST(TDbParms, FileThatCannotBeOpenedThrowsTheMessage)
{
  testkit::TempDir dir;
  for (const std::string &path : {dir / "missing", dir.path(), std::string()}) {
    // The exception is a plain std::string, so a handler for std::exception would not catch it.
    try {
      TDbParms parms(path);
      ADD_FAILURE() << "no exception for " << path;
    } catch (const std::string &message) {
      EXPECT_EQ(message, "Unable to open: " + path);
    }
  }
}

} // namespace
