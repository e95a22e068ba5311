// The settings every PostgreSQL transaction of the tools begins with.
#include "qeldb.hxx"
#include "Shared.h"

#include <cstdlib>
#include <strings.h>

namespace {

// PGCLIENTENCODING, libpq's own variable, names the encoding of the archive's
// bytes; "auto" leaves it to libpq, which took it from the locale when it
// connected. Unset or empty, the bytes are the database's own.
std::string ClientEncodingSetting()
{
  const char *Named = std::getenv("PGCLIENTENCODING");
  if (!Named || !*Named)
    return ", set_config('client_encoding', current_setting('server_encoding'), true)";
  if (strcasecmp(Named, "auto") == 0)
    return std::string();
  return ", set_config('client_encoding', " + SqlText(Named) + ", true)";
}

std::string TextSettings()
{
  return "SELECT set_config('standard_conforming_strings', 'on', true)" + ClientEncodingSetting();
}

} // namespace

std::string PgTransactionSettingsSql()
{
  return "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; " + TextSettings();
}

std::string PgReadOnlySettingsSql()
{
  return "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY; " + TextSettings();
}
