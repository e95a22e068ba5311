// TDatabase on PostgreSQL: one connection and one transaction for the run.
#include "qeldb.hxx"
#include "PgServerReason.h"
#include "ServerWatch.h"
#include "Shared.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

// Used unless PGCONNECT_TIMEOUT says otherwise.
constexpr int PgConnectTimeoutS = 10;

// The libpq default would wait for a silent server for ever.
std::string ConnectTimeoutOption()
{
  const char *FromEnv = std::getenv("PGCONNECT_TIMEOUT");
  return FromEnv && *FromEnv ? std::string() : " connect_timeout=" + std::to_string(PgConnectTimeoutS);
}

// A setting that is wrong is no failure to connect: nothing is tried, and
// the tool is told why in the one message thrown.
int ServerTimeoutSetting()
{
  try {
    return ServerTimeoutSeconds();
  } catch (const std::exception &Error) {
    throw std::string(Error.what());
  }
}

} // namespace

// The run's transaction, with the settings every statement relies on.
void TDatabase::PgBegin()
{
  PgSql = Watched(*PgCon, "the start of a transaction", [&] { return new pqxx::work(*PgCon); });
  NeedsCommit = false;
  try {
    Watched(*PgCon, "the start of a transaction", [&] { PgSql->exec(PgTransactionSettingsSql(), ""); });
  } catch (...) {
    PgAbandon();
    throw;
  }
}

void TDatabase::PgOpen()
{
  const int ServerTimeoutS = ServerTimeoutSetting();
  try {
    PgCon = new pqxx::connection(ConnStrg + ConnectTimeoutOption() + TcpKeepaliveOptions());
    // A connection lost mid-run stays lost: a new one would be a new session,
    // outside the run's transaction, and would drop the server's reason.
#include <pqxx/internal/ignore-deprecated-pre.hxx>
    PgCon->inhibit_reactivation(true);
#include <pqxx/internal/ignore-deprecated-post.hxx>
    KeepServerLastWords(PgRawConnection(*PgCon));
    WatchConnection(*PgCon, ServerTimeoutS);
    PgBegin();
  } catch (const std::exception &Error) {
    std::cerr << OneLine(Error) << std::endl;
  }
}

// Commits what the run left uncommitted; a failure is told here, since a
// destructor must not throw.
void TDatabase::PgClose()
{
  if (NeedsCommit && PgSql) {
    try {
      Watched(*PgCon, "the commit", [&] { PgSql->commit(); });
    } catch (const std::exception &Error) {
      std::cerr << OneLine(Error) << std::endl;
    }
  }
  PgAbandon();
}

void TDatabase::PgExecSql(const std::string &Sql)
{
  Watched(*PgCon, "the statement", [&] { PgSql->exec(Sql, ""); });
  NeedsCommit = true;
}

void TDatabase::PgCommit()
{
  if (PgSql) {
    Watched(*PgCon, "the commit", [&] { PgSql->commit(); });
    NeedsCommit = false;
  }
}

void TDatabase::PgAbandon()
{
  NeedsCommit = false;
  // Deleting the transaction uncommitted rolls it back.
  if (PgSql)
    Watched(*PgCon, "the rollback", [&] { delete PgSql; });
  PgSql = nullptr;
  if (PgCon) {
    UnwatchConnection(*PgCon);
  }
  delete PgCon;
  PgCon = nullptr;
}

void TDatabase::PgDoSql(const std::string &Sql)
{
  try {
    PgRes = Watched(*PgCon, "the query", [&] { return PgSql->exec(CountSql, ""); });
    SqlRow = PgRes.begin();
    TotalRows = PgRes.empty() || PgRes.columns() == 0 ? 0 : CountFromText(PgRes[0][0].c_str());
    PgRes = Watched(*PgCon, "the query", [&] { return PgSql->exec(Sql, ""); });
    PgColumns = static_cast<std::int32_t>(PgRes.columns());
    Columns = PgColumns;
  } catch (const std::exception &Error) {
    std::cerr << OneLine(Error) << std::endl;
    // The transaction is aborted; leave nothing behind that GetRow could walk.
    PgRes = pqxx::result();
    SqlRow = pqxx::const_result_iterator();
  }
}

void TDatabase::PgGetRow()
{
  if (CurrentRow < 0 || static_cast<pqxx::result::size_type>(CurrentRow) >= PgRes.size())
    return;
  SqlRow = PgRes.begin() + CurrentRow;
  const int Fields = std::min<int>(Columns, static_cast<int>(PgRes.columns()));
  for (int i = 0; i < Fields; ++i)
    ThisRow.emplace_back(SqlRow[i].c_str(), SqlRow[i].size());
}

std::string TDatabase::PgGetField(const std::string &Name) { return (*SqlRow)[Name].as<std::string>(); }

std::vector<std::string> TDatabase::TakeServerWarnings()
{
  return DbTypeNo == DbTypePg && PgCon ? PgTakeWarnings(PgRawConnection(*PgCon)) : std::vector<std::string>();
}
