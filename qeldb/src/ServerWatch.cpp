#include "ServerWatch.h"
#include "PgServerReason.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Used unless QELDB_SERVER_TIMEOUT says otherwise: generous, since a large
// day's COPY or a commit on a busy server may take minutes.
constexpr int DefaultServerTimeoutS = 600;
// How long a cancelled call may take to end before its socket is shut down.
constexpr int CancelGraceS = 5;

// libpq keeps the session's key for a cancel request to itself; libpqxx
// hands its connection out only to its large objects.
struct TCancelDeleter {
  void operator()(PGcancel *Cancel) const { PQfreeCancel(Cancel); }
};

} // namespace

int ServerTimeoutSeconds()
{
  const char *FromEnv = std::getenv("QELDB_SERVER_TIMEOUT");
  if (!FromEnv || !*FromEnv)
    return DefaultServerTimeoutS;
  // As libpq reads its own timeouts: a decimal number, blanks around it allowed.
  errno = 0;
  char *End = nullptr;
  const long Value = std::strtol(FromEnv, &End, 10);
  while (End && (*End == ' ' || *End == '\t'))
    ++End;
  if (errno != 0 || End == FromEnv || *End != '\0' || Value < 0)
    throw std::runtime_error(std::string("QELDB_SERVER_TIMEOUT is not a number of seconds: ") + FromEnv);
  return Value > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(Value);
}

std::string TcpKeepaliveOptions()
{
  // A peer silent for a minute is probed every 10 seconds and given up after
  // six probes unanswered; data unacknowledged for two minutes ends the
  // connection as well.
  static const char *const Wanted[][2] = {{"keepalives", "1"},
                                          {"keepalives_idle", "60"},
                                          {"keepalives_interval", "10"},
                                          {"keepalives_count", "6"},
                                          {"tcp_user_timeout", "120000"}};
  PQconninfoOption *const Defaults = PQconndefaults();
  std::string Options;
  for (const auto &Option : Wanted) {
    bool FromEnv = false;
    for (const PQconninfoOption *Known = Defaults; Known && Known->keyword; ++Known)
      if (std::strcmp(Known->keyword, Option[0]) == 0 && Known->envvar) {
        const char *Value = std::getenv(Known->envvar);
        FromEnv = Value && *Value;
      }
    if (!FromEnv)
      Options += std::string(" ") + Option[0] + "=" + Option[1];
  }
  PQconninfoFree(Defaults);
  return Options;
}

// One connection's watch. The thread sleeps at most LimitS at a time, so an
// arm never needs to wake it: a sleep begun before the arm ends before the
// arm's deadline.
struct server_watch::TWatch {
  explicit TWatch(int LimitS) : Limit(LimitS) { Thread = std::thread([this] { Run(); }); }

  ~TWatch()
  {
    {
      std::lock_guard<std::mutex> Lock(M);
      Stop = true;
    }
    Wake.notify_all();
    Thread.join();
    // A cancel request that still waits for its answer holds nothing of the
    // connection; it ends with its reply, or with the process.
    if (Canceller.joinable()) {
      if (CancellerDone->load())
        Canceller.join();
      else
        Canceller.detach();
    }
    if (Sock >= 0)
      close(Sock);
  }

  void Run()
  {
    std::unique_lock<std::mutex> Lock(M);
    while (!Stop) {
      if (!Armed || Fired) {
        Wake.wait_for(Lock, Limit);
        continue;
      }
      if (Clock::now() < Deadline) {
        Wake.wait_until(Lock, Deadline);
        continue;
      }
      Fired = true;
      const std::uint64_t This = ArmNo;
      if (CancelThisArm)
        SendCancel();
      Wake.wait_until(Lock, Clock::now() + std::min(Limit, std::chrono::seconds(CancelGraceS)),
                      [&] { return Stop || !Armed || ArmNo != This; });
      if (!Stop && Armed && ArmNo == This) {
        ClosedWhile = ArmWhat;
        CloseSocket();
      }
    }
  }

  // On a thread of its own: a server that does not answer the request
  // either must not keep the socket from being shut down.
  void SendCancel()
  {
    if (Canceller.joinable()) {
      if (!CancellerDone->load())
        return;
      Canceller.join();
    }
    try {
      auto Done = std::make_shared<std::atomic<bool>>(false);
      Canceller = std::thread([Request = Cancel, Done] {
        char Error[256];
        PQcancel(Request.get(), Error, sizeof Error);
        Done->store(true);
      });
      CancellerDone = std::move(Done);
    } catch (const std::exception &) {
      // No thread to send it: the socket is shut down after the grace.
    }
  }

  // Under M.
  void CloseSocket()
  {
    if (Sock >= 0 && !Closed)
      shutdown(Sock, SHUT_RDWR);
    Closed = true;
  }

  const std::chrono::seconds Limit;
  std::mutex M;
  std::condition_variable Wake;
  std::thread Thread;
  bool Stop = false;
  // The call in flight, under M.
  bool Armed = false;
  std::uint64_t ArmNo = 0;
  Clock::time_point Deadline;
  bool Fired = false;
  bool Closed = false;
  // What the call in flight waits for, and what was waited for when the
  // watch closed the connection. A call that still seemed to succeed then
  // (libpq can take a write on a socket shut down, to read the server's
  // last words later) leaves the failure to the next call, which is told
  // as the watch's all the same.
  const char *ArmWhat = nullptr;
  const char *ClosedWhile = nullptr;
  bool CancelThisArm = false;
  // The connection's socket, duplicated, so that shutting it down can never
  // reach a descriptor that libpq closed and the process opened again. It
  // changes only while nothing is armed.
  int Sock = -1;
  // What Sock was duplicated from, and the session the cancel key is for;
  // read and written by the connection's thread only.
  int SockOf = -1;
  int SessionOf = 0;
  int CancelSession = 0;
  std::shared_ptr<PGcancel> Cancel;
  std::thread Canceller;
  std::shared_ptr<std::atomic<bool>> CancellerDone = std::make_shared<std::atomic<bool>>(true);
};

namespace {

std::mutex RegistryM;
std::unordered_map<const pqxx::connection_base *, std::unique_ptr<server_watch::TWatch>> &Registry()
{
  static auto *Watches = new std::unordered_map<const pqxx::connection_base *, std::unique_ptr<server_watch::TWatch>>;
  return *Watches;
}

server_watch::TWatch *WatchOf(const pqxx::connection_base &Con)
{
  std::lock_guard<std::mutex> Lock(RegistryM);
  const auto Found = Registry().find(&Con);
  return Found == Registry().end() ? nullptr : Found->second.get();
}

} // namespace

void WatchConnection(const pqxx::connection_base &Con, int LimitS)
{
  // A watch left by an earlier connection at the same address goes first.
  UnwatchConnection(Con);
  if (LimitS <= 0)
    return;
  auto Watch = std::make_unique<server_watch::TWatch>(LimitS);
  std::lock_guard<std::mutex> Lock(RegistryM);
  Registry()[&Con] = std::move(Watch);
}

void WatchCanCancel(const pqxx::connection_base &Con)
{
  server_watch::TWatch *Watch = WatchOf(Con);
  PGconn *Raw = Watch ? PgRawConnection(Con) : nullptr;
  if (!Raw)
    return;
  std::shared_ptr<PGcancel> Cancel(PQgetCancel(Raw), TCancelDeleter());
  if (!Cancel)
    return;
  std::lock_guard<std::mutex> Lock(Watch->M);
  Watch->Cancel = std::move(Cancel);
  Watch->CancelSession = Con.backendpid();
}

void UnwatchConnection(const pqxx::connection_base &Con) noexcept
{
  std::unique_ptr<server_watch::TWatch> Watch;
  {
    std::lock_guard<std::mutex> Lock(RegistryM);
    const auto Found = Registry().find(&Con);
    if (Found == Registry().end())
      return;
    Watch = std::move(Found->second);
    Registry().erase(Found);
  }
  // Joins the thread outside the registry's lock.
  Watch.reset();
}

namespace server_watch {

TArmed::TArmed(const pqxx::connection_base &Con, const char *What) : Watch(WatchOf(Con)), What(What)
{
  if (!Watch)
    return;
  const int Sock = Con.sock();
  const int Session = Con.backendpid();
  std::lock_guard<std::mutex> Lock(Watch->M);
  if (Sock != Watch->SockOf || Session != Watch->SessionOf) {
    if (Watch->Sock >= 0)
      close(Watch->Sock);
    Watch->Sock = Sock >= 0 ? fcntl(Sock, F_DUPFD_CLOEXEC, 0) : -1;
    Watch->SockOf = Sock;
    Watch->SessionOf = Session;
  }
  Watch->Armed = Armed = true;
  Watch->ArmWhat = What;
  ++Watch->ArmNo;
  Watch->Deadline = Clock::now() + Watch->Limit;
  Watch->Fired = Watch->Closed = false;
  Watch->CancelThisArm = Watch->Cancel && Watch->CancelSession == Session;
}

TArmed::~TArmed() { Disarm(); }

bool TArmed::Disarm() noexcept
{
  if (!Armed)
    return Fired;
  Armed = false;
  std::lock_guard<std::mutex> Lock(Watch->M);
  Watch->Armed = false;
  Fired = Watch->Fired;
  if (Fired)
    Watch->Wake.notify_all(); // out of the cancel's grace
  if (!Fired && Watch->ClosedWhile) {
    Fired = true;
    What = Watch->ClosedWhile;
  }
  return Fired;
}

void TArmed::Fail(std::exception_ptr CallFailure)
{
  int Limit = 0;
  {
    std::lock_guard<std::mutex> Lock(Watch->M);
    // A call ended by the cancel leaves the session open: close it, as the
    // message says, so that no later call runs on it.
    if (!Watch->ClosedWhile)
      Watch->ClosedWhile = What;
    Watch->CloseSocket();
    Limit = static_cast<int>(Watch->Limit.count());
  }
  const std::string Message = "No answer from the server in " + std::to_string(Limit) + " s while waiting for " +
                              What + "; the connection was closed.";
  // The kind of failure stays what the client library said it was: a commit
  // whose outcome it could not learn stays one.
  try {
    std::rethrow_exception(CallFailure);
  } catch (const pqxx::in_doubt_error &) {
    throw pqxx::in_doubt_error(Message);
  } catch (...) {
    throw pqxx::broken_connection(Message);
  }
}

} // namespace server_watch
