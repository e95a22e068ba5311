#include "qeldb.hxx"

#include "Descriptors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Five short tokens; anything much larger is not a parameter file.
constexpr off_t MaxSecFileSize = 65536;

// A file for a server holds a password: say so once when others may read it,
// and go on. A SQLite line names a file and holds no password.
void WarnIfOthersMayRead(const std::string &SecFileName, mode_t Mode)
{
  static bool Warned = false;
  if (Warned || (Mode & (S_IRGRP | S_IROTH)) == 0)
    return;
  Warned = true;
  char Octal[8];
  snprintf(Octal, sizeof Octal, "%04o", static_cast<unsigned>(Mode & 07777));
  std::cerr << "Warning: parameter file " << SecFileName << " may be read by group or others (mode " << Octal
            << "); it holds a password, so its mode should be 0600 or stricter" << std::endl;
}

// A file that is not there, or that may not be read, is told by its path
// alone; any other reason (no descriptor left, a read error) is said.
std::string UnableToOpen(const std::string &SecFileName, int Error)
{
  std::string Message = "Unable to open: " + SecFileName;
  if (Error != 0 && Error != ENOENT && Error != ENOTDIR && Error != EACCES)
    Message += std::string(" (") + std::strerror(Error) + ")";
  return Message;
}

// The whole parameter file. Only a regular file (or a link to one) is read,
// opened without blocking, so that a FIFO or a device cannot stall the tool
// or fill its memory. Mode is the file's mode.
std::string ReadSecFile(const std::string &SecFileName, mode_t &Mode)
{
  const UniqueFd File(open(SecFileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (File.get() < 0)
    throw UnableToOpen(SecFileName, errno);
  struct stat Info;
  if (fstat(File.get(), &Info) != 0)
    throw UnableToOpen(SecFileName, errno);
  if (!S_ISREG(Info.st_mode))
    throw UnableToOpen(SecFileName, 0);
  const std::string TooLarge = "Parameter file larger than " + std::to_string(MaxSecFileSize) + " bytes: " + SecFileName;
  if (Info.st_size > MaxSecFileSize)
    throw TooLarge;
  Mode = Info.st_mode;

  std::string Text;
  char Buffer[4096];
  for (;;) {
    const ssize_t Got = read(File.get(), Buffer, sizeof Buffer);
    if (Got < 0 && errno == EINTR)
      continue;
    if (Got < 0)
      throw UnableToOpen(SecFileName, errno);
    if (Got == 0)
      break;
    Text.append(Buffer, static_cast<std::size_t>(Got));
    if (Text.size() > static_cast<std::size_t>(MaxSecFileSize))
      throw TooLarge;
  }
  // A value cut at a NUL byte would name another file, or drop the keywords after it.
  if (Text.find('\0') != std::string::npos)
    throw "Damaged parameter file (it holds a NUL byte): " + SecFileName;
  return Text;
}

// A connection string value. Plain values are written as they are; a value
// holding a quote or a backslash, or none at all, is quoted so that it stays
// exactly one value and cannot add keywords of its own.
std::string ConnValue(const std::string &Value)
{
  if (!Value.empty() && Value.find_first_of("'\\") == std::string::npos)
    return Value;
  std::string Quoted = "'";
  for (char c : Value) {
    if (c == '\'' || c == '\\')
      Quoted += '\\';
    Quoted += c;
  }
  return Quoted + "'";
}

} // namespace

TDbParms::TDbParms(std::string SecFileName) : DbTypeNo(DbTypeNone)
{
  mode_t Mode = 0;
  std::istringstream SecFile(ReadSecFile(SecFileName, Mode));
  SecFile >> Host >> DbName >> User >> Password >> DbType;
  if (DbType != "sqlite")
    WarnIfOthersMayRead(SecFileName, Mode);

  const std::string PgConnStrg = "host=" + ConnValue(Host) + " dbname=" + ConnValue(DbName) +
                                 " user=" + ConnValue(User) + " password=" + ConnValue(Password);
  if (DbType == "pgsql") {
    ConnStrg = PgConnStrg;
    DbTypeNo = DbTypePg;
  } else if (DbType == "pgsqlpq") {
    ConnStrg = PgConnStrg;
    DbTypeNo = DbTypePgPq;
  } else if (DbType == "sqlite") {
    ConnStrg = Host;
    DbTypeNo = DbTypeLite;
  }
}

TDbParms::~TDbParms() = default;

std::string TDbParms::GetConnStrg() { return ConnStrg; }

int TDbParms::GetDbTypeNo() { return DbTypeNo; }
