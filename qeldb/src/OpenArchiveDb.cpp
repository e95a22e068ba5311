// The one way the tools open their database: every check that decides
// whether a run can store anything is made here.
#include "qeldb.hxx"

namespace {

std::unique_ptr<TDatabase> Open(const std::string &SecFileName, TDbAccess Access)
{
  auto Database = std::make_unique<TDatabase>(SecFileName, Access);
  switch (Database->GetDbTypeNo()) {
  case DbTypeNone:
    throw "No database type in parameter file: " + SecFileName;
  case DbTypePgPq:
    throw "Database type pgsqlpq is not supported, nothing can be stored: " + SecFileName;
  default:
    break;
  }
  // A SQLite file is named itself: the parameter file only points to it.
  if (!Database->IsOpen())
    throw "Database could not be opened: " +
        (Database->GetDbTypeNo() == DbTypeLite ? Database->LiteFileName() : SecFileName);
  return Database;
}

} // namespace

std::unique_ptr<TDatabase> OpenArchiveDb(const std::string &SecFileName)
{
  return Open(SecFileName, TDbAccess::ReadWrite);
}

std::unique_ptr<TDatabase> OpenArchiveDbToRead(const std::string &SecFileName)
{
  return Open(SecFileName, TDbAccess::ReadOnly);
}
