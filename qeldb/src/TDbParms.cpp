#include "qeldb.hxx"

#include <filesystem>
#include <fstream>

TDbParms::TDbParms(std::string SecFileName) : DbTypeNo(0)
{
  std::ifstream SecFile(SecFileName);
  // A directory opens like a file on Linux but holds no tokens; refuse it the same way.
  std::error_code NoThrow;
  if (!SecFile.is_open() || std::filesystem::is_directory(SecFileName, NoThrow))
    throw std::string("Unable to open: ") + SecFileName;

  SecFile >> Host >> DbName >> User >> Password >> DbType;

  const std::string PgConnStrg =
      "host=" + Host + " dbname=" + DbName + " user=" + User + " password=" + Password;
  if (DbType == "pgsql") {
    ConnStrg = PgConnStrg;
    DbTypeNo = 1;
  } else if (DbType == "pgsqlpq") {
    ConnStrg = PgConnStrg;
    DbTypeNo = 3;
  } else if (DbType == "sqlite") {
    ConnStrg = Host;
    DbTypeNo = 2;
  }
}

TDbParms::~TDbParms() = default;

std::string TDbParms::GetConnStrg() { return ConnStrg; }

int TDbParms::GetDbTypeNo() { return DbTypeNo; }
