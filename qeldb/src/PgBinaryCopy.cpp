#include "PgBinaryCopy.h"

#include <cstdint>
#include <libpq-fe.h>

#include "PgServerReason.h"

namespace {

// Sent to the server in pieces of about this size.
constexpr std::size_t PieceBytes = 256 * 1024;

// Element types of the two arrays, as the server names them.
constexpr std::uint32_t TextOid = 25;
constexpr std::uint32_t Int4Oid = 23;

// Integers in network byte order, each appended in one piece: a record
// holds a few dozen of them.
void PutInt32(char *At, std::int32_t Value)
{
  const auto Bits = static_cast<std::uint32_t>(Value);
  At[0] = static_cast<char>(Bits >> 24);
  At[1] = static_cast<char>(Bits >> 16);
  At[2] = static_cast<char>(Bits >> 8);
  At[3] = static_cast<char>(Bits);
}

void AppendInt16(std::string &Out, std::int16_t Value)
{
  const auto Bits = static_cast<std::uint16_t>(Value);
  const char Bytes[2] = {static_cast<char>(Bits >> 8), static_cast<char>(Bits)};
  Out.append(Bytes, 2);
}

void AppendInt32(std::string &Out, std::int32_t Value)
{
  char Bytes[4];
  PutInt32(Bytes, Value);
  Out.append(Bytes, 4);
}

void AppendNull(std::string &Out) { AppendInt32(Out, -1); }

void AppendText(std::string &Out, const std::string &Text)
{
  AppendInt32(Out, static_cast<std::int32_t>(Text.size()));
  Out += Text;
}

void AppendInt(std::string &Out, int Value)
{
  char Bytes[8];
  PutInt32(Bytes, 4);
  PutInt32(Bytes + 4, Value);
  Out.append(Bytes, 8);
}

// An array of one dimension as the server sends and takes it: its
// dimensions, no NULL element, the element type, then each element with its
// length. An empty array has no dimension.
template <typename Items, typename AppendItem>
void AppendArray(std::string &Out, const Items &Values, std::uint32_t ElementOid, std::size_t ItemsBytes,
                 AppendItem AppendOne)
{
  const bool Empty = Values.empty();
  AppendInt32(Out, static_cast<std::int32_t>(12 + (Empty ? 0 : 8) + ItemsBytes));
  AppendInt32(Out, Empty ? 0 : 1);
  AppendInt32(Out, 0);
  AppendInt32(Out, static_cast<std::int32_t>(ElementOid));
  if (!Empty) {
    AppendInt32(Out, static_cast<std::int32_t>(Values.size()));
    AppendInt32(Out, 1);
  }
  for (const auto &Value : Values)
    AppendOne(Out, Value);
}

void AppendTextArray(std::string &Out, const std::vector<std::string> &Values)
{
  std::size_t Bytes = 0;
  for (const std::string &Value : Values)
    Bytes += 4 + Value.size();
  AppendArray(Out, Values, TextOid, Bytes, AppendText);
}

void AppendIntArray(std::string &Out, const std::vector<int> &Values)
{
  AppendArray(Out, Values, Int4Oid, Values.size() * 8, AppendInt);
}

[[noreturn]] void Refused(PGconn *Raw, PGresult *Result)
{
  std::string Message = Result ? PQresultErrorMessage(Result) : "";
  if (Result)
    PQclear(Result);
  if (Message.empty())
    Message = PQerrorMessage(Raw);
  if (PQstatus(Raw) != CONNECTION_OK)
    throw pqxx::broken_connection(Message.substr(0, Message.find('\n')));
  throw pqxx::sql_error(Message);
}

std::string CopySql()
{
  std::string Sql = std::string("COPY ") + RecordTable + " (" + RecordColumnList(true) + ") FROM STDIN (FORMAT binary)";
  return Sql;
}

} // namespace

TPgBinaryCopy::TPgBinaryCopy(pqxx::connection_base &Con, const TPgPageDefaults &Defaults, const std::string &Before)
    : Raw(PgRawConnection(Con)), Defaults(Defaults)
{
  // PQexec answers with the last statement's result, or the first failure.
  PGresult *Started = PQexec(Raw, (Before + CopySql()).c_str());
  if (!Started || PQresultStatus(Started) != PGRES_COPY_IN)
    Refused(Raw, Started);
  PQclear(Started);
  Open = true;
  // A piece and the row that fills it, without growing on the way.
  Buffer.reserve(2 * PieceBytes);
  // The format's signature, no flags, no header extension.
  Buffer.assign("PGCOPY\n\377\r\n\0", 11);
  AppendInt32(Buffer, 0);
  AppendInt32(Buffer, 0);
}

TPgBinaryCopy::~TPgBinaryCopy()
{
  if (!Open)
    return;
  // Ended as failed: the server throws away what it was sent.
  if (PQputCopyEnd(Raw, "the day was not stored") == 1)
    while (PGresult *Result = PQgetResult(Raw))
      PQclear(Result);
}

void TPgBinaryCopy::AddRow(const std::string &IndexDate, const TRecordRow &Row)
{
  AppendInt16(Buffer, static_cast<std::int16_t>(RecordColumns.size()));
  AppendText(Buffer, IndexDate);
  for (int Value : RecordIntegers(Row))
    AppendInt(Buffer, Value);
  AppendTextArray(Buffer, Row.Refs);
  if (Row.HasPageFile) {
    AppendInt32(Buffer, 1);
    Buffer += '\1';
    AppendIntArray(Buffer, Row.PageOffsets);
  } else {
    if (Defaults.FastPagesValue < 0) {
      AppendNull(Buffer);
    } else {
      AppendInt32(Buffer, 1);
      Buffer += static_cast<char>(Defaults.FastPagesValue);
    }
    if (Defaults.OffsetsNull)
      AppendNull(Buffer);
    else
      AppendIntArray(Buffer, Defaults.OffsetsValue);
  }
}

bool TPgBinaryCopy::Full() const { return Buffer.size() >= PieceBytes; }

void TPgBinaryCopy::Send()
{
  if (!Buffer.empty() && PQputCopyData(Raw, Buffer.data(), static_cast<int>(Buffer.size())) != 1)
    Refused(Raw, nullptr);
  Buffer.clear();
}

void TPgBinaryCopy::Complete()
{
  AppendInt16(Buffer, -1); // the end of the rows
  Send();
  Open = false;
  if (PQputCopyEnd(Raw, nullptr) != 1)
    Refused(Raw, nullptr);
  PGresult *Done = PQgetResult(Raw);
  const bool Stored = Done && PQresultStatus(Done) == PGRES_COMMAND_OK;
  if (!Stored) {
    while (PGresult *More = PQgetResult(Raw))
      PQclear(More);
    Refused(Raw, Done);
  }
  PQclear(Done);
  while (PGresult *More = PQgetResult(Raw))
    PQclear(More);
}
