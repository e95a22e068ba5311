#include "ServerWatch.h"
#include "PgServerReason.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-events.h>
#include <libpq-fe.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Used unless QELDB_SERVER_TIMEOUT says otherwise: generous, since a large
// day's COPY or a commit on a busy server may take minutes.
constexpr int DefaultServerTimeoutS = 600;
// How long a cancelled call may take to end before its socket is shut down;
// the cancel request itself is given no longer.
constexpr int CancelGraceS = 5;

// Set by a stop signal's handler, which also wakes the watchdog through
// its pipe: every wait for a server is cancelled then and bounded by the
// grace, and every wait after it by the grace alone.
std::atomic<bool> StopAsked{false};
std::atomic<int> SignalWakeFd{-1};

// After a stop a call is left this long to end by itself before it is
// cancelled: a statement that was about to answer is not cut off (a cancel
// that comes after its answer would close the connection), a wait for a
// lock or a frozen server is.
constexpr std::chrono::seconds StopPatience(1);

// A cancelled call that does not end is given this long before its socket is shut.
std::chrono::seconds GraceOf(std::chrono::seconds Limit)
{
  const std::chrono::seconds Grace(CancelGraceS);
  return Limit.count() > 0 ? std::min(Limit, Grace) : Grace;
}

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


// One connection's watch: its deadline, its socket and its cancel key, all
// under M. Shared by the connection (its libpq instance data), the watchdog
// and the call in flight.
struct server_watch::TWatch {
  explicit TWatch(int LimitS) : Limit(LimitS) {}
  ~TWatch()
  {
    if (Sock >= 0)
      close(Sock);
  }

  // Takes the socket and cancel key of the session the connection is on
  // now; under M, while nothing is armed.
  void TakeSession(PGconn *Raw);
  // Under M: shuts the socket down, so that libpq's next read or write on it fails.
  void Shut()
  {
    if (Sock >= 0)
      shutdown(Sock, SHUT_RDWR);
  }
  // The failure told once the watch closed the connection.
  std::string ClosedMessage() const;

  const std::chrono::seconds Limit; // 0: no deadline but a stop's
  std::mutex M;
  bool Gone = false; // the connection ended

  // The connection's socket, duplicated, so that shutting it down can never
  // reach a descriptor that libpq closed and the process opened again.
  int Sock = -1;
  int SockOf = -1, SessionOf = 0;
  // Where a cancel request goes and what it says; none when the key could
  // not be read, and then a passed deadline shuts the socket after the grace.
  bool CanCancel = false;
  sockaddr_storage Peer{};
  socklen_t PeerLength = 0;
  std::uint32_t CancelPid = 0, CancelKey = 0;

  // The call in flight.
  bool Armed = false;
  Clock::time_point Deadline, GraceEnd;
  bool Fired = false;      // its deadline passed
  bool ByStop = false;     // that deadline was a stop's
  bool CancelSent = false; // a cancel request was begun for it
  bool ShutDuring = false; // the watch shut the socket while it ran

  // Once the watch closed the connection, for good: what was waited for,
  // and whether the wait ended without an answer.
  const char *ClosedWhat = nullptr;
  bool ClosedNoAnswer = false;
  bool ClosedByStop = false;
};

namespace {

// The head of libpq's cancel object (PGcancel in libpq-int.h), which keeps
// the session's key for a cancel request; libpq 15 has no call that hands
// it out, nor one that sends the request without blocking. The layout is
// the same in libpq 15, 16 and 17, and is trusted only for those, and only
// once it agrees with what libpq tells openly (the session's process id and
// the peer's address family). With any other libpq a passed deadline or a
// stop shuts the socket after the grace, without a cancel.
struct TPgCancelHead {
  struct {
    sockaddr_storage Addr;
    socklen_t Length;
  } Peer;
  int Pid;
  int Key;
};

// A cancel request on its way: connecting, sending its 16 bytes, then
// waiting for the server to close it, which tells that it was taken.
struct TCancelRequest {
  int Fd = -1;
  Clock::time_point Until;
  char Packet[16];
  std::size_t Sent = 0;
  bool Connecting = false;
};

class TWatchdog {
public:
  static TWatchdog &Get()
  {
    // Never destroyed: the thread may still sleep when the process ends.
    static TWatchdog *const Dog = new TWatchdog;
    return *Dog;
  }

  void Add(const std::shared_ptr<server_watch::TWatch> &Watch)
  {
    std::lock_guard<std::mutex> Lock(M);
    if (!Started) {
      // It serves the process to its end, so nothing ever waits for it.
      // Its thread takes no signal: a stop's handler runs on the thread
      // whose wait it breaks off.
      sigset_t All, Before;
      sigfillset(&All);
      pthread_sigmask(SIG_BLOCK, &All, &Before);
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error &Error) {
        pthread_sigmask(SIG_SETMASK, &Before, nullptr);
        throw std::runtime_error(std::string("The server watch could not be started: ") + Error.what());
      }
      pthread_sigmask(SIG_SETMASK, &Before, nullptr);
      Started = true;
    }
    Watches.push_back(Watch);
    Wake(); // it may sleep longer than this watch's limit
  }

  void Remove(const std::shared_ptr<server_watch::TWatch> &Watch)
  {
    std::lock_guard<std::mutex> Lock(M);
    Watches.erase(std::remove(Watches.begin(), Watches.end(), Watch), Watches.end());
  }

private:
  TWatchdog()
  {
    OpenWakePipe();
    // A child forked while the watchdog runs has no watchdog thread: its
    // first watch starts one of its own, with nothing of the parent's half
    // done (M is held across the fork, and everything else is under it).
    pthread_atfork([] { Get().M.lock(); }, [] { Get().M.unlock(); },
                   [] {
                     TWatchdog &Dog = Get();
                     Dog.Started = false;
                     for (const TCancelRequest &Request : Dog.Requests)
                       close(Request.Fd);
                     Dog.Requests.clear();
                     close(Dog.WakePipe[0]);
                     close(Dog.WakePipe[1]);
                     Dog.OpenWakePipe();
                     Dog.M.unlock();
                   });
  }

  void OpenWakePipe()
  {
    if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
      WakePipe[0] = WakePipe[1] = -1;
    SignalWakeFd.store(WakePipe[1]);
  }

  void Wake()
  {
    const char Byte = 0;
    if (WakePipe[1] >= 0 && write(WakePipe[1], &Byte, 1) < 0) {
      // A full pipe wakes the watchdog all the same.
    }
  }

  void Run();
  void Check(server_watch::TWatch &Watch, Clock::time_point Now, Clock::time_point &Next);
  bool StartCancel(const server_watch::TWatch &Watch, Clock::time_point Until);
  static bool Step(TCancelRequest &Request, short Events);

  // Everything under M; the watchdog lets it go only while it sleeps.
  std::mutex M;
  std::vector<std::shared_ptr<server_watch::TWatch>> Watches;
  bool Started = false;
  bool StopSeen = false;
  int WakePipe[2];
  std::vector<TCancelRequest> Requests;
};

// The watchdog never sleeps longer than the shortest limit of the watches:
// a deadline armed while it sleeps lies at least that far ahead, so an arm
// never needs to wake it.
void TWatchdog::Run()
{
  std::vector<pollfd> Fds;
  std::unique_lock<std::mutex> Lock(M);
  for (;;) {
    const Clock::time_point Now = Clock::now();
    Clock::time_point Next = Now + std::chrono::hours(1);
    const bool StopNow = StopAsked.load() && !StopSeen;
    StopSeen = StopSeen || StopNow;
    // Once stopping, calls armed meanwhile have deadlines nearer than any limit.
    if (StopSeen)
      Next = Now + std::chrono::seconds(1);
    for (const auto &Watch : Watches) {
      std::lock_guard<std::mutex> WatchLock(Watch->M);
      if (Watch->Limit.count() > 0)
        Next = std::min(Next, Now + Watch->Limit);
      if (StopNow && Watch->Armed && !Watch->Fired && Watch->Deadline > Now + StopPatience) {
        Watch->Deadline = Now + StopPatience;
        Watch->ByStop = true;
      }
      if (!Watch->Gone)
        Check(*Watch, Now, Next);
    }

    Fds.clear();
    Fds.push_back({WakePipe[0], POLLIN, 0});
    for (auto Request = Requests.begin(); Request != Requests.end();) {
      if (Now >= Request->Until) {
        close(Request->Fd);
        Request = Requests.erase(Request);
        continue;
      }
      Next = std::min(Next, Request->Until);
      Fds.push_back({Request->Fd, static_cast<short>(Request->Sent < sizeof Request->Packet ? POLLOUT : POLLIN), 0});
      ++Request;
    }
    const auto Wait = std::chrono::ceil<std::chrono::milliseconds>(Next - Now).count();
    Lock.unlock();
    const int Ready = poll(Fds.data(), Fds.size(), static_cast<int>(std::clamp<long long>(Wait, 0, INT_MAX)));
    Lock.lock();
    if (Ready <= 0)
      continue;
    if (Fds[0].revents) {
      char Drain[64];
      while (read(WakePipe[0], Drain, sizeof Drain) > 0) {
      }
    }
    // Only this thread adds or ends requests: they are still those listed.
    std::size_t At = 0;
    for (std::size_t i = 1; i < Fds.size(); ++i) {
      TCancelRequest &Request = Requests[At];
      if (Fds[i].revents && !Step(Request, Fds[i].revents)) {
        close(Request.Fd);
        Requests.erase(Requests.begin() + static_cast<std::ptrdiff_t>(At));
      } else {
        ++At;
      }
    }
  }
}

// Under the watch's lock: fires a deadline that passed, and shuts the socket
// of a call that the cancel did not end within the grace.
void TWatchdog::Check(server_watch::TWatch &Watch, Clock::time_point Now, Clock::time_point &Next)
{
  if (!Watch.Armed || Watch.ShutDuring)
    return;
  if (!Watch.Fired) {
    if (Now < Watch.Deadline) {
      Next = std::min(Next, Watch.Deadline);
      return;
    }
    Watch.Fired = true;
    Watch.GraceEnd = Now + GraceOf(Watch.Limit);
    Watch.CancelSent = Watch.CanCancel && StartCancel(Watch, Watch.GraceEnd);
  }
  if (Now < Watch.GraceEnd) {
    Next = std::min(Next, Watch.GraceEnd);
    return;
  }
  Watch.Shut();
  Watch.ShutDuring = true;
}

// The request libpq's PQcancel sends, without its wait: PQcancel blocks
// until the server closes the request's connection, for ever when the
// server is stopped.
bool TWatchdog::StartCancel(const server_watch::TWatch &Watch, Clock::time_point Until)
{
  TCancelRequest Request;
  Request.Until = Until;
  const std::uint32_t Words[4] = {htonl(16), htonl((1234u << 16) | 5678u), htonl(Watch.CancelPid),
                                  htonl(Watch.CancelKey)};
  std::memcpy(Request.Packet, Words, sizeof Request.Packet);
  Request.Fd = socket(Watch.Peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Request.Fd < 0)
    return false;
  if (connect(Request.Fd, reinterpret_cast<const sockaddr *>(&Watch.Peer), Watch.PeerLength) != 0) {
    if (errno != EINPROGRESS) {
      close(Request.Fd);
      return false;
    }
    Request.Connecting = true;
  } else if (!Step(Request, POLLOUT)) {
    close(Request.Fd);
    return false;
  }
  try {
    Requests.push_back(Request);
  } catch (const std::bad_alloc &) {
    close(Request.Fd);
    return false;
  }
  return true;
}

// Takes a request one step further; false when it is over.
bool TWatchdog::Step(TCancelRequest &Request, short Events)
{
  if (Request.Connecting) {
    int Error = 0;
    socklen_t Length = sizeof Error;
    if (getsockopt(Request.Fd, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0 || Error != 0)
      return false;
    Request.Connecting = false;
  }
  if (Request.Sent < sizeof Request.Packet) {
    const ssize_t Sent =
        send(Request.Fd, Request.Packet + Request.Sent, sizeof Request.Packet - Request.Sent, MSG_NOSIGNAL);
    if (Sent < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    Request.Sent += static_cast<std::size_t>(Sent);
    return true;
  }
  if (!(Events & (POLLIN | POLLHUP | POLLERR)))
    return true;
  // The server sends nothing back: what arrives is the end.
  char Byte;
  const ssize_t Read = recv(Request.Fd, &Byte, 1, 0);
  return Read > 0 || (Read < 0 && (errno == EAGAIN || errno == EINTR));
}

// The event procedure whose instance data holds a connection's watch.
int WatchEvents(PGEventId Event, void *Info, void *)
{
  if (Event != PGEVT_CONNDESTROY)
    return 1;
  PGconn *Raw = static_cast<PGEventConnDestroy *>(Info)->conn;
  auto *Held = static_cast<std::shared_ptr<server_watch::TWatch> *>(PQinstanceData(Raw, WatchEvents));
  if (Held) {
    TWatchdog::Get().Remove(*Held);
    {
      std::lock_guard<std::mutex> Lock((*Held)->M);
      (*Held)->Gone = true;
    }
    delete Held;
  }
  return 1;
}

std::shared_ptr<server_watch::TWatch> WatchOf(const pqxx::connection_base &Con)
{
  PGconn *Raw = PgRawConnection(Con);
  const auto *Held = Raw ? static_cast<std::shared_ptr<server_watch::TWatch> *>(PQinstanceData(Raw, WatchEvents))
                         : nullptr;
  return Held ? *Held : nullptr;
}

} // namespace

void server_watch::TWatch::TakeSession(PGconn *Raw)
{
  const int NewSock = PQsocket(Raw);
  if (Sock >= 0)
    close(Sock);
  Sock = NewSock >= 0 ? fcntl(NewSock, F_DUPFD_CLOEXEC, 0) : -1;
  SockOf = NewSock;
  SessionOf = PQbackendPID(Raw);
  CanCancel = false;
  sockaddr_storage Actual{};
  socklen_t ActualLength = sizeof Actual;
  if (Sock < 0 || getpeername(Sock, reinterpret_cast<sockaddr *>(&Actual), &ActualLength) != 0)
    return;
  const int LibVersion = PQlibVersion();
  if (LibVersion < 150000 || LibVersion >= 180000)
    return;
  PGcancel *Cancel = PQgetCancel(Raw);
  if (!Cancel)
    return;
  TPgCancelHead Head;
  std::memcpy(&Head, Cancel, sizeof Head);
  PQfreeCancel(Cancel);
  const sa_family_t Family = Head.Peer.Addr.ss_family;
  const bool Known = Family == AF_UNIX || Family == AF_INET || Family == AF_INET6;
  if (Head.Pid != SessionOf || Family != Actual.ss_family || !Known || Head.Peer.Length == 0 ||
      Head.Peer.Length > sizeof Head.Peer.Addr)
    return;
  Peer = Head.Peer.Addr;
  PeerLength = Head.Peer.Length;
  CancelPid = static_cast<std::uint32_t>(Head.Pid);
  CancelKey = static_cast<std::uint32_t>(Head.Key);
  CanCancel = true;
}

std::string server_watch::TWatch::ClosedMessage() const
{
  const std::string Limit = std::to_string(this->Limit.count());
  if (ClosedNoAnswer && ClosedByStop)
    return "No answer from the server within " + std::to_string(GraceOf(this->Limit).count()) +
           " s of the stop while waiting for " + ClosedWhat + "; the connection was closed.";
  if (ClosedNoAnswer)
    return "No answer from the server in " + Limit + " s while waiting for " + ClosedWhat +
           "; the connection was closed.";
  // The call itself succeeded, but a cancel sent for it could still end a
  // later statement.
  return std::string("The server watch closed the connection after the wait for ") + ClosedWhat + " passed " +
         Limit + " s; nothing was sent on it after that.";
}

void WatchConnection(const pqxx::connection_base &Con, int LimitS)
{
  UnwatchConnection(Con);
  PGconn *Raw = PgRawConnection(Con);
  if (!Raw)
    return;
  auto Watch = std::make_shared<server_watch::TWatch>(std::max(LimitS, 0));
  Watch->TakeSession(Raw);
  // Registered once for the connection's life; a second watch replaces the data.
  PQregisterEventProc(Raw, WatchEvents, "server watch", nullptr);
  auto Held = std::make_unique<std::shared_ptr<server_watch::TWatch>>(Watch);
  if (!PQsetInstanceData(Raw, WatchEvents, Held.get()))
    throw std::runtime_error("The server watch could not be attached to the connection");
  Held.release();
  try {
    TWatchdog::Get().Add(Watch);
  } catch (...) {
    UnwatchConnection(Con);
    throw;
  }
}

void UnwatchConnection(const pqxx::connection_base &Con) noexcept
{
  PGconn *Raw = PgRawConnection(Con);
  if (!Raw)
    return;
  auto *Held = static_cast<std::shared_ptr<server_watch::TWatch> *>(PQinstanceData(Raw, WatchEvents));
  if (!Held)
    return;
  PQsetInstanceData(Raw, WatchEvents, nullptr);
  TWatchdog::Get().Remove(*Held);
  {
    std::lock_guard<std::mutex> Lock((*Held)->M);
    (*Held)->Gone = true;
  }
  delete Held;
}

namespace server_watch {

namespace {

// The server answered the call, with an error: the connection still stands.
bool AnsweredByServer(const std::exception_ptr &Failure)
{
  try {
    std::rethrow_exception(Failure);
  } catch (const pqxx::broken_connection &) {
    return false;
  } catch (const pqxx::sql_error &) {
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace

TArmed::TArmed(const pqxx::connection_base &Con, const char *What, bool HandOver)
    : Raw(PgRawConnection(Con)), Watch(WatchOf(Con)), What(What), HandOver(HandOver)
{
  if (!Watch)
    return;
  std::lock_guard<std::mutex> Lock(Watch->M);
  if (PQsocket(Raw) != Watch->SockOf || PQbackendPID(Raw) != Watch->SessionOf)
    Watch->TakeSession(Raw);
  Watch->Armed = true;
  Watch->Fired = Watch->CancelSent = Watch->ShutDuring = false;
  Watch->ByStop = StopAsked.load();
  // After a stop nothing waits long.
  const Clock::time_point Now = Clock::now();
  const Clock::time_point Limit = Watch->Limit.count() > 0 ? Now + Watch->Limit : Clock::time_point::max();
  Watch->Deadline = Watch->ByStop ? std::min(Limit, Now + StopPatience) : Limit;
  ClosedBefore = Watch->ClosedWhat != nullptr;
}

TArmed::~TArmed()
{
  if (Watch) {
    std::lock_guard<std::mutex> Lock(Watch->M);
    Watch->Armed = false;
  }
}

void TArmed::Succeeded()
{
  if (!Watch)
    return;
  std::string Lost;
  {
    std::lock_guard<std::mutex> Lock(Watch->M);
    Watch->Armed = false;
    if (!Watch->ClosedWhat && Watch->Fired) {
      if (Watch->ShutDuring || Watch->CancelSent) {
        Watch->Shut();
        Watch->ClosedWhat = What;
        Watch->ClosedByStop = Watch->ByStop;
        // Data libpq took at a socket shut down went nowhere.
        Watch->ClosedNoAnswer = HandOver && Watch->ShutDuring;
      }
      if (Watch->ClosedNoAnswer)
        Lost = Watch->ClosedMessage();
    } else if (Watch->ClosedWhat && HandOver) {
      Lost = Watch->ClosedMessage();
    }
  }
  if (!Lost.empty())
    throw pqxx::broken_connection(Lost);
}

void TArmed::Failed(std::exception_ptr CallFailure)
{
  std::string Message;
  if (Watch) {
    std::lock_guard<std::mutex> Lock(Watch->M);
    Watch->Armed = false;
    if (!Watch->ClosedWhat && Watch->Fired && Watch->ByStop && !Watch->ShutDuring && AnsweredByServer(CallFailure)) {
      // A stop's cancel answered by the server: the call failed in its
      // words, and the session stays as the server left it, as after any
      // failed statement.
    } else if (!Watch->ClosedWhat && Watch->Fired) {
      // A call ended by the cancel leaves the session open: close it, as the
      // message says, so that no later call runs on it.
      Watch->Shut();
      Watch->ClosedWhat = What;
      Watch->ClosedNoAnswer = true;
      Watch->ClosedByStop = Watch->ByStop;
    }
    if (Watch->ClosedWhat)
      Message = Watch->ClosedMessage();
  }
  if (Message.empty())
    ThrowWithServerReason(Raw, CallFailure);
  // A call on a connection the watch closed before it began sent nothing.
  if (ClosedBefore)
    throw TClosedByWatch(Message);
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

// Only what a signal handler may do: an atomic store and a write(2).
void CancelAllFromSignal() noexcept
{
  const int SavedErrno = errno;
  StopAsked.store(true);
  const int Fd = SignalWakeFd.load();
  const char Byte = 1;
  if (Fd >= 0 && write(Fd, &Byte, 1) < 0) {
    // A full pipe wakes the watchdog all the same.
  }
  errno = SavedErrno;
}

bool StopWasAsked() noexcept { return StopAsked.load(); }
