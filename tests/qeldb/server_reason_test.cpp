// A server that ends the session says why, and the library passes its
// words on, on one line, whatever call met the end: a COPY under way, the
// read of the table's definition.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "TBulkWriter.hxx"
#include "capture.h"
#include "databases.h"
#include "qeldb"

namespace {

using namespace std::chrono_literals;

std::string failureOf(const std::function<void()> &call)
{
  try {
    call();
  } catch (const std::exception &error) {
    return error.what();
  } catch (const std::string &error) {
    return error;
  }
  return "(no failure)";
}

TRecordRow record(int ofst)
{
  TRecordRow r;
  r.Pages = 1;
  r.Ofst = ofst;
  r.RecLen = 136;
  r.Refs = {"REFERENCE-" + std::to_string(ofst), "SECOND-" + std::to_string(ofst)};
  return r;
}

// The backend of the one session of the database other than the asking one.
std::string otherBackend(const testkit::PgScratchDb &pg)
{
  const testkit::Rows rows = pg.query("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                      "AND backend_type = 'client backend' AND pid <> pg_backend_pid()");
  return rows.size() == 1 ? rows[0][0] : "";
}

class ServerReason : public ::testing::Test {
protected:
  void SetUp() override
  {
    QEL_REQUIRE_POSTGRES();
    pg_ = std::make_unique<testkit::PgScratchDb>();
  }
  testkit::PgScratchDb &pg() { return *pg_; }

private:
  std::unique_ptr<testkit::PgScratchDb> pg_;
};

TEST_F(ServerReason, ABackendEndedDuringTheCopyIsToldInTheServersWords)
{
  testkit::StreamCapture err(std::cerr); // what the lost connection's end prints
  TDatabase db(pg().secfile());
  ASSERT_TRUE(db.IsOpen());
  TBulkWriter writer(db);
  writer.BeginDay("M", "20210110");
  int ofst = 0;
  // Enough for the COPY to be under way at the server.
  for (; ofst < 20000; ++ofst)
    writer.AddRecord(record(ofst));
  const std::string backend = otherBackend(pg());
  ASSERT_FALSE(backend.empty());
  pg().exec("SELECT pg_terminate_backend(" + backend + ")");

  const std::string failure = failureOf([&] {
    for (; ofst < 200000; ++ofst)
      writer.AddRecord(record(ofst));
    writer.CommitDay();
  });
  EXPECT_NE(failure.find("terminating connection due to administrator command"), std::string::npos) << failure;
  EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
  EXPECT_EQ(pg().count("kr_mainindex"), 0);
}

// The database ends a session idle in its transaction: the writer, which
// reads the table's definition in that transaction, tells the server's
// reason rather than the client library's own confusion.
TEST_F(ServerReason, ASessionEndedBeforeTheWriterReadsTheTableIsToldInTheServersWords)
{
  pg().exec("ALTER DATABASE " + pg().name() + " SET idle_in_transaction_session_timeout = '200ms'");
  testkit::StreamCapture err(std::cerr);
  TDatabase db(pg().secfile());
  ASSERT_TRUE(db.IsOpen());
  // Until the server has ended the session.
  for (int i = 0; i < 200 && !otherBackend(pg()).empty(); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(otherBackend(pg()).empty());

  const std::string failure = failureOf([&] { TBulkWriter writer(db); });
  EXPECT_NE(failure.find("terminating connection due to idle-in-transaction timeout"), std::string::npos) << failure;
  EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
}

} // namespace
