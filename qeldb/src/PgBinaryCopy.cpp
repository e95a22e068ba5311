#include "PgBinaryCopy.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <libpq-fe.h>

#include "PgServerReason.h"

namespace {

// Sent to the server in pieces of about this size: small enough that the
// server parses a day while its records are still being read, so that the
// commit at the day's end waits only for the last piece.
constexpr std::size_t PieceBytes = 32 * 1024;

// Element types of the two arrays, as the server names them.
constexpr std::uint32_t TextOid = 25;
constexpr std::uint32_t Int4Oid = 23;

// A row is measured first, then written into the room made for it at the
// end of the piece: one growth of the buffer a row instead of one for each
// of its few dozen fields.
class TRowWriter {
public:
  explicit TRowWriter(char *At) : At(At) {}
  char *End() const { return At; }

  // In network byte order, as every integer of the format: one store each.
  void Int16(std::int16_t Value)
  {
    const std::uint16_t Bits = htons(static_cast<std::uint16_t>(Value));
    std::memcpy(At, &Bits, sizeof Bits);
    At += sizeof Bits;
  }
  void Int32(std::int32_t Value)
  {
    const std::uint32_t Bits = htonl(static_cast<std::uint32_t>(Value));
    std::memcpy(At, &Bits, sizeof Bits);
    At += sizeof Bits;
  }
  void Null() { Int32(-1); }
  void Bool(bool Value)
  {
    Int32(1);
    *At++ = Value ? '\1' : '\0';
  }
  void Text(const std::string &Value)
  {
    Int32(static_cast<std::int32_t>(Value.size()));
    std::memcpy(At, Value.data(), Value.size());
    At += Value.size();
  }
  void Int(int Value)
  {
    Int32(4);
    Int32(Value);
  }
  void TextArray(TValueList<std::string> Values)
  {
    ArrayHead(TextArrayBytes(Values), Values.size(), TextOid);
    for (const std::string &Value : Values)
      Text(Value);
  }
  void IntArray(TValueList<int> Values)
  {
    ArrayHead(IntArrayBytes(Values), Values.size(), Int4Oid);
    for (int Value : Values)
      Int(Value);
  }

  // The bytes each takes, its length word included.
  static constexpr std::size_t IntBytes = 8, BoolBytes = 5, NullBytes = 4;
  static std::size_t TextBytes(const std::string &Value) { return 4 + Value.size(); }
  static std::size_t TextArrayBytes(TValueList<std::string> Values)
  {
    std::size_t Bytes = ArrayHeadBytes(Values.size());
    for (const std::string &Value : Values)
      Bytes += TextBytes(Value);
    return Bytes;
  }
  static std::size_t IntArrayBytes(TValueList<int> Values)
  {
    return ArrayHeadBytes(Values.size()) + Values.size() * IntBytes;
  }

private:
  // An array of one dimension as the server sends and takes it: its
  // dimensions, no NULL element, the element type, then each element with
  // its length. An empty array has no dimension.
  static std::size_t ArrayHeadBytes(std::size_t Items) { return 4 + 12 + (Items ? 8 : 0); }
  void ArrayHead(std::size_t Bytes, std::size_t Items, std::uint32_t ElementOid)
  {
    Int32(static_cast<std::int32_t>(Bytes - 4));
    Int32(Items ? 1 : 0);
    Int32(0);
    Int32(static_cast<std::int32_t>(ElementOid));
    if (Items) {
      Int32(static_cast<std::int32_t>(Items));
      Int32(1);
    }
  }

  char *At;
};

// Makes room for Bytes at the end of Out and hands out a writer for it.
TRowWriter Room(std::string &Out, std::size_t Bytes)
{
  const std::size_t Old = Out.size();
  Out.resize(Old + Bytes);
  return TRowWriter(&Out[Old]);
}

[[noreturn]] void Refused(PGconn *Raw, PGresult *Result)
{
  std::string Message = Result ? PQresultErrorMessage(Result) : "";
  // The SQLSTATE tells a refused value from a failure of the session.
  const char *State = Result ? PQresultErrorField(Result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string SqlState = State ? State : "";
  if (Result)
    PQclear(Result);
  if (Message.empty())
    Message = PQerrorMessage(Raw);
  if (PQstatus(Raw) != CONNECTION_OK)
    throw pqxx::broken_connection(Message.substr(0, Message.find('\n')));
  throw pqxx::sql_error(Message, "", SqlState.empty() ? nullptr : SqlState.c_str());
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
  TRowWriter Flags = Room(Buffer, 8);
  Flags.Int32(0);
  Flags.Int32(0);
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

namespace {

// The bytes of a record's fields after its index date.
std::size_t FieldBytes(const TRecordFields &Row, const TPgPageDefaults &Defaults)
{
  std::size_t Bytes = RecordIntegers(Row).size() * TRowWriter::IntBytes + TRowWriter::TextArrayBytes(Row.Refs);
  if (Row.HasPageFile)
    Bytes += TRowWriter::BoolBytes + TRowWriter::IntArrayBytes(Row.PageOffsets);
  else
    Bytes += (Defaults.FastPagesValue < 0 ? TRowWriter::NullBytes : TRowWriter::BoolBytes) +
             (Defaults.OffsetsNull ? TRowWriter::NullBytes : TRowWriter::IntArrayBytes(Defaults.OffsetsValue));
  return Bytes;
}

// A record without a page file gets the table's defaults, as an INSERT
// that leaves the two columns out would.
void WriteFields(TRowWriter &Out, const TRecordFields &Row, const TPgPageDefaults &Defaults)
{
  for (int Value : RecordIntegers(Row))
    Out.Int(Value);
  Out.TextArray(Row.Refs);
  if (Row.HasPageFile) {
    Out.Bool(true);
    Out.IntArray(Row.PageOffsets);
  } else {
    if (Defaults.FastPagesValue < 0)
      Out.Null();
    else
      Out.Bool(Defaults.FastPagesValue == 1);
    if (Defaults.OffsetsNull)
      Out.Null();
    else
      Out.IntArray(Defaults.OffsetsValue);
  }
}

} // namespace

std::string PgBinaryRecordFields(const TRecordFields &Row, const TPgPageDefaults &Defaults)
{
  std::string Fields;
  TRowWriter Out = Room(Fields, FieldBytes(Row, Defaults));
  WriteFields(Out, Row, Defaults);
  if (Out.End() != Fields.data() + Fields.size())
    throw std::logic_error("a binary COPY row was measured wrong");
  return Fields;
}

void TPgBinaryCopy::AddRow(const std::string &IndexDate, const TRecordFields &Row)
{
  const std::size_t Bytes = 2 + TRowWriter::TextBytes(IndexDate) + FieldBytes(Row, Defaults);
  TRowWriter Out = Room(Buffer, Bytes);
  Out.Int16(static_cast<std::int16_t>(RecordColumns.size()));
  Out.Text(IndexDate);
  WriteFields(Out, Row, Defaults);
  if (Out.End() != Buffer.data() + Buffer.size())
    throw std::logic_error("a binary COPY row was measured wrong");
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
  Room(Buffer, 2).Int16(-1); // the end of the rows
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
