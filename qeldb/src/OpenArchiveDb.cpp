// The one way the tools open their database: every check that decides
// whether a run can store anything is made here.
#include "qeldb.hxx"

std::unique_ptr<TDatabase> OpenArchiveDb(const std::string &SecFileName)
{
  auto Database = std::make_unique<TDatabase>(SecFileName);
  switch (Database->GetDbTypeNo()) {
  case DbTypeNone:
    throw "No database type in parameter file: " + SecFileName;
  case DbTypePgPq:
    throw "Database type pgsqlpq is not supported, nothing can be stored: " + SecFileName;
  default:
    break;
  }
  if (!Database->IsOpen())
    throw "Database could not be opened: " + SecFileName;
  return Database;
}
