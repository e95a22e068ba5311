// catload through a connection pooler that hands server sessions round by
// transaction (pgbouncer, pool_mode = transaction): every mode stores the
// rows of a direct run, so nothing it relies on outlives a transaction.
#include <gtest/gtest.h>

#include <algorithm>

#include "databases.h"
#include "hostile_tree.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using testkit::Rows;

struct Route {
  std::vector<std::string> options;
  bool throughPooler;
};

void PrintTo(const Route &route, std::ostream *out)
{
  *out << "catload";
  for (const std::string &option : route.options)
    *out << ' ' << option;
  *out << (route.throughPooler ? " through the pooler" : " direct");
}

class CatloadRoutes : public ::testing::TestWithParam<Route> {};

// The database's own setting reads a backslash as an escape and a quote
// after it as no end of the text: the references of the hostile tree then
// come out as the run sent them only when each transaction the run uses
// turns standard conforming strings on again, whichever server session the
// pooler gave it.
TEST_P(CatloadRoutes, StoreTheRowsOfADirectRun)
{
  QEL_REQUIRE_POOLER();
  const Route &route = GetParam();
  testkit::TempDir tree;
  writeHostileTree(tree.path());

  testkit::ScratchDatabase direct("pgsql");
  ASSERT_EQ(testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(direct.secfile())).status, 0);
  const Rows expected = allRows(direct);

  testkit::ScratchDatabase db("pgsql");
  db.exec("ALTER DATABASE " + db.pgsql().name() + " SET standard_conforming_strings = off");
  testkit::TempDir dir;
  testkit::PgScratchDb::Login login = db.pgsql().login();
  if (route.throughPooler)
    login.host = testkit::poolerHost();
  testkit::writeSecretFile(dir / "secfile", db.pgsql().secfileText(login));

  std::vector<std::string> args = route.options;
  args.insert(args.end(), {"MIS", tree.path()});
  const testkit::ProcessResult first = testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(dir / "secfile"));
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(testkit::withoutRunSummary(first.err), "");
  EXPECT_EQ(allRows(db), expected);

  // A second run of a mode that skips days finds every day held.
  if (std::find(args.begin(), args.end(), "--skip-loaded") != args.end()) {
    const testkit::ProcessResult again = testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(dir / "secfile"));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(testkit::occurrences(again.out, "already loaded, skipped"), testkit::occurrences(again.out, "\tidx: "));
    EXPECT_EQ(allRows(db), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CatloadRoutes,
                         ::testing::Values(Route{{}, true}, Route{{"--bulk"}, true}, Route{{"--skip-loaded"}, true},
                                           Route{{"--bulk", "--skip-loaded"}, true}, Route{{}, false},
                                           Route{{"--bulk"}, false},
                                           // more connections than the pooler has server sessions
                                           Route{{"--bulk", "--jobs", "8"}, true}),
                         [](const auto &info) {
                           std::string name = info.param.throughPooler ? "Pooler" : "Direct";
                           for (const std::string &option : info.param.options)
                             name += option == "--bulk"          ? "Bulk"
                                     : option == "--skip-loaded" ? "SkipLoaded"
                                     : option == "--jobs"        ? "Jobs"
                                                                 : option;
                           return name.size() > 6 ? name : name + "Default";
                         });

} // namespace
