#include "PgServerReason.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <libpq-events.h>
#include <libpq-fe.h>

namespace {

// libpqxx 6.4 keeps its libpq handle private and offers no way to its error
// message; an explicit instantiation may name a private member, so this one
// hands out a pointer to it.
using ConnMember = pqxx::internal::pq::PGconn *pqxx::connection_base::*;

struct ConnTag {
  friend ConnMember ConnOf(ConnTag);
};

template <ConnMember Member>
struct ConnAccess {
  friend ConnMember ConnOf(ConnTag) { return Member; }
};

template struct ConnAccess<&pqxx::connection_base::m_conn>;

std::string FirstLine(const char *Text)
{
  std::string Line = Text ? Text : "";
  return Line.substr(0, Line.find('\n'));
}

bool IsLast(const PGresult *Result)
{
  const char *Severity = PQresultErrorField(Result, PG_DIAG_SEVERITY_NONLOCALIZED);
  return Severity && (std::strcmp(Severity, "FATAL") == 0 || std::strcmp(Severity, "PANIC") == 0);
}

// The server's last message on a connection, once it sent one. A server
// that ends an idle session sends it unasked; libpq, reading it between
// queries, hands it out as a notice.
// Also the server's warnings, kept until the tool takes them.
struct TLastWords {
  PQnoticeReceiver Before = nullptr;
  std::string Text;
  std::vector<std::string> Warnings;
};

// A warning on one line: its message, then what the server adds to it.
std::string WarningLine(const PGresult *Result)
{
  std::string Line;
  const struct {
    int Field;
    const char *Label;
  } Parts[] = {{PG_DIAG_MESSAGE_PRIMARY, ""},
               {PG_DIAG_MESSAGE_DETAIL, "DETAIL: "},
               {PG_DIAG_MESSAGE_HINT, "HINT: "},
               {PG_DIAG_CONTEXT, "CONTEXT: "}};
  for (const auto &Part : Parts) {
    const char *Text = PQresultErrorField(Result, Part.Field);
    if (!Text || !*Text)
      continue;
    if (!Line.empty())
      Line += ' ';
    Line += Part.Label;
    for (const char *c = Text; *c; ++c) {
      const bool Blank = *c == '\n' || *c == '\r' || *c == '\t';
      if (!Blank)
        Line += *c;
      else if (!Line.empty() && Line.back() != ' ')
        Line += ' ';
    }
    while (!Line.empty() && Line.back() == ' ')
      Line.pop_back();
  }
  return Line;
}

bool IsWarning(const PGresult *Result)
{
  const char *Severity = PQresultErrorField(Result, PG_DIAG_SEVERITY_NONLOCALIZED);
  return Severity && std::strcmp(Severity, "WARNING") == 0;
}

// Every result libpq makes passes here, those libpqxx takes and drops
// with its own message included.
int LastWordsEvents(PGEventId Event, void *Info, void *)
{
  if (Event == PGEVT_RESULTCREATE) {
    const auto *Created = static_cast<PGEventResultCreate *>(Info);
    auto *Kept = static_cast<TLastWords *>(PQinstanceData(Created->conn, LastWordsEvents));
    if (Kept && IsLast(Created->result))
      Kept->Text = FirstLine(PQresultErrorMessage(Created->result));
  } else if (Event == PGEVT_CONNDESTROY) {
    PGconn *Raw = static_cast<PGEventConnDestroy *>(Info)->conn;
    delete static_cast<TLastWords *>(PQinstanceData(Raw, LastWordsEvents));
  }
  return 1;
}

// Keeps the server's last message and passes every notice on, as before, to
// the notice processor libpqxx set (libpq's own receiver takes no argument).
void ReceiveNotice(void *Arg, const PGresult *Result)
{
  auto *Kept = static_cast<TLastWords *>(Arg);
  if (IsLast(Result))
    Kept->Text = FirstLine(PQresultErrorMessage(Result));
  if (IsWarning(Result))
    Kept->Warnings.push_back(WarningLine(Result));
  if (Kept->Before)
    Kept->Before(nullptr, Result);
}

// What libpq read before the connection ended but did not parse: in the
// middle of a COPY it stops at the end of the connection. Parsed now, the
// server's last message comes out as a result, or, once libpq is idle, as a
// notice; either is kept.
void DrainLastWords(PGconn *Raw)
{
  // A connection that is closed answers at once; a few rounds take what is left.
  for (int Round = 0; Round < 8; ++Round) {
    PGresult *Result = PQgetResult(Raw);
    if (!Result)
      break;
    PQclear(Result);
  }
}

} // namespace

PGconn *PgRawConnection(const pqxx::connection_base &Con) { return Con.*ConnOf(ConnTag{}); }

void KeepServerLastWords(PGconn *Raw)
{
  if (!Raw || PQinstanceData(Raw, LastWordsEvents))
    return;
  auto Kept = std::make_unique<TLastWords>();
  if (!PQregisterEventProc(Raw, LastWordsEvents, "server last words", nullptr) ||
      !PQsetInstanceData(Raw, LastWordsEvents, Kept.get()))
    return;
  Kept->Before = PQsetNoticeReceiver(Raw, ReceiveNotice, Kept.get());
  Kept.release();
}

std::vector<std::string> PgTakeWarnings(PGconn *Raw)
{
  auto *Kept = Raw ? static_cast<TLastWords *>(PQinstanceData(Raw, LastWordsEvents)) : nullptr;
  if (!Kept)
    return {};
  return std::exchange(Kept->Warnings, {});
}

std::string PgLostReason(PGconn *Raw)
{
  if (!Raw || PQstatus(Raw) == CONNECTION_OK)
    return std::string();
  DrainLastWords(Raw);
  if (const auto *Kept = static_cast<const TLastWords *>(PQinstanceData(Raw, LastWordsEvents)))
    if (!Kept->Text.empty())
      return Kept->Text;
  // libpq keeps the messages of the failure in order: the server's, when it
  // read them, come first.
  return FirstLine(PQerrorMessage(Raw));
}

void ThrowWithServerReason(PGconn *Raw, std::exception_ptr Failure)
{
  try {
    std::rethrow_exception(Failure);
  } catch (const pqxx::in_doubt_error &) {
    throw;
  } catch (const std::exception &) {
    const std::string Reason = PgLostReason(Raw);
    if (Reason.empty())
      throw;
    throw pqxx::broken_connection(Reason);
  }
}
