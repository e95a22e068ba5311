/*
 * The constructor binds a listening socket and forks; the child then stays in one poll loop, which
 * accepts clients, sorts each by its first packet, opens a server connection for a session and
 * copies bytes both ways. The table of links belongs to that loop and is walked each round with
 * non-blocking reads. The parent keeps the child's pid and one end of a socket pair: a byte sent
 * there arms the delay and is echoed, and closing it ends the child. Stopping and resuming are
 * plain signals to the child.
 */
#include "pg_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testkit {
namespace {

// The child uses nothing but system calls and its own static memory: it is
// forked from a process that may run other threads.
bool delayWanted = false;

// Monotonic, so a change of the system clock neither shortens nor stretches a delay.
long long nowMs()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connectTo(const sockaddr_un &address)
{
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const char *data, size_t size)
{
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return; SIGPIPE would kill the relay and the other links with it.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

constexpr int maxLinks = 16;
constexpr size_t holdBytes = 1 << 18;

// A slot is free while client is -1. Once accepted it is unsorted; its first packet makes it
// either a session, with server and held set, or a cancel, with its packet stored and server still
// -1.
struct Link {
  int client = -1, server = -1;
  bool cancel = false;   // a cancel request, held in `packet`
  bool sorted = false;   // known to be a session or a cancel request
  char packet[16];
  // Server bytes held back until heldUntil.
  char *held = nullptr;
  size_t heldSize = 0;
  long long heldUntil = 0;
};

Link links[maxLinks];
char heldMemory[maxLinks][holdBytes];
char buffer[65536];

void closeLink(Link &link)
{
  if (link.client >= 0)
    close(link.client);
  if (link.server >= 0)
    close(link.server);
  link = Link{};
}

// `control` takes the test's requests, each answered once it is in force.
[[noreturn]] void relay(int listener, int control, const sockaddr_un &server, int delayMs, bool holdCancels)
{
  long long cancelAt = -1; // when held cancels go on
  pollfd fds[2 + 2 * maxLinks];
  for (;;) {
    long long wake = -1;
    int count = 0;
    fds[count++] = {listener, POLLIN, 0};
    fds[count++] = {control, POLLIN, 0};
    for (Link &link : links) {
      // A held cancel is left out: if its client hung up while it waits, poll would return at once
      // every round.
      if (link.client >= 0 && !link.cancel)
        fds[count++] = {link.client, POLLIN, 0};
      if (link.server >= 0)
        fds[count++] = {link.server, POLLIN, 0};
      if (link.heldSize > 0 && (wake < 0 || link.heldUntil < wake))
        wake = link.heldUntil;
    }
    if (cancelAt >= 0 && (wake < 0 || cancelAt < wake))
      wake = cancelAt;
    const long long now = nowMs();
    // With wake at 5200 and now at 5000, poll waits 200 ms; a time already past gives 0, and with
    // nothing due, -1 waits for a descriptor alone.
    const int timeout = wake < 0 ? -1 : static_cast<int>(wake > now ? wake - now : 0);
    const int ready = poll(fds, static_cast<nfds_t>(count), timeout);
    if (ready < 0)
      continue;
    if (fds[1].revents) {
      char request;
      if (read(control, &request, 1) != 1)
        _exit(0); // the test is over
      delayWanted = true;
      (void)!write(control, &request, 1);
    }
    if (fds[0].revents & POLLIN) {
      const int client = accept(listener, nullptr, nullptr);
      for (Link &link : links)
        if (client >= 0 && link.client < 0) {
          link.client = client;
          break;
        }
    }
    for (Link &link : links) {
      if (link.client < 0)
        continue;
      if (!link.sorted) {
        char head[8];
        // Peeking leaves the bytes in place for the copy to the server. They are a 4-byte length
        // and a 4-byte code in network order; fewer than 8, or none yet, means another try in a
        // later round.
        const ssize_t n = recv(link.client, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) {
          closeLink(link);
          continue;
        }
        if (n < 8)
          continue;
        std::uint32_t code;
        std::memcpy(&code, head + 4, 4);
        link.sorted = true;
        if (ntohl(code) == ((1234u << 16) | 5678u)) {
          link.cancel = true;
          if (recv(link.client, link.packet, sizeof link.packet, MSG_WAITALL) != sizeof link.packet)
            closeLink(link);
          else if (!holdCancels)
            cancelAt = nowMs();
          continue;
        }
        link.server = connectTo(server);
        link.held = heldMemory[&link - links];
        if (link.server < 0)
          closeLink(link);
        continue;
      }
      if (link.cancel)
        continue;
      // Client to server; a held cancel goes on a moment after this.
      const ssize_t fromClient = recv(link.client, buffer, sizeof buffer, MSG_DONTWAIT);
      // An idle client gives -1, which is neither case and leaves the link open.
      if (fromClient == 0 || (fromClient > 0 && !writeAll(link.server, buffer, static_cast<size_t>(fromClient)))) {
        closeLink(link);
        continue;
      }
      if (fromClient > 0) {
        // Just the first message after a cancel sets the time, so a busy session cannot keep
        // postponing it. All held cancels then go together, 300 ms later.
        for (const Link &other : links)
          if (other.cancel && cancelAt < 0)
            cancelAt = nowMs() + 300;
      }
      // Server to client, held back when asked.
      const ssize_t fromServer = recv(link.server, buffer, sizeof buffer, MSG_DONTWAIT);
      if (fromServer == 0) {
        closeLink(link);
        continue;
      }
      if (fromServer > 0) {
        if (delayWanted && link.heldSize == 0) {
          delayWanted = false;
          link.heldUntil = nowMs() + delayMs;
        }
        // Later bytes join the held ones even when the time is up, or they would overtake them.
        // With delayMs 0, heldUntil is not later than now and the bytes go straight on.
        if (link.heldSize > 0 || link.heldUntil > nowMs()) {
          const size_t room = holdBytes - link.heldSize;
          const size_t take = static_cast<size_t>(fromServer) < room ? static_cast<size_t>(fromServer) : room;
          std::memcpy(link.held + link.heldSize, buffer, take);
          link.heldSize += take;
        } else if (!writeAll(link.client, buffer, static_cast<size_t>(fromServer))) {
          closeLink(link);
          continue;
        }
      }
      if (link.heldSize > 0 && nowMs() >= link.heldUntil) {
        const bool sent = writeAll(link.client, link.held, link.heldSize);
        link.heldSize = 0;
        if (!sent)
          closeLink(link);
      }
    }
    if (cancelAt >= 0 && nowMs() >= cancelAt) {
      cancelAt = -1;
      for (Link &link : links)
        if (link.cancel) {
          const int fd = connectTo(server);
          if (fd >= 0) {
            writeAll(fd, link.packet, sizeof link.packet);
            char answer;
            (void)!recv(fd, &answer, 1, 0); // the server closes it once taken
            close(fd);
          }
          // Closed after the server's side, so a client that waits for the end of this connection
          // does not go on before the server has dealt with the cancel.
          closeLink(link);
        }
    }
  }
}

sockaddr_un socketIn(const std::string &folder)
{
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder + "/.s.PGSQL.5432";
  // Keeps a byte for the final NUL: where sun_path has 108 bytes, a path of 107 fits and one of
  // 108 throws.
  if (path.size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

} // namespace

PgRelay::PgRelay(int delayMs, Listen on)
{
  const char *serverHost = std::getenv("QELDB_TEST_PGHOST");
  if (!serverHost)
    throw std::runtime_error("no test server to relay to");
  const sockaddr_un server = socketIn(serverHost);
  int listener = -1;
  if (on == Listen::UnixSocket) {
    const sockaddr_un own = socketIn(dir_.path());
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0)
      throw std::runtime_error("the relay cannot listen in " + dir_.path());
    host_ = dir_.path();
    // The number in the socket's file name, from which libpq builds the path it connects to.
    port_ = 5432;
  } else {
    // Loopback, on a port the kernel chooses.
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof own;
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&own), &length) != 0)
      throw std::runtime_error("the relay cannot listen on the loopback");
    host_ = "127.0.0.1";
    port_ = ntohs(own.sin_port);
  }
  // Listening starts before the fork, so a client can connect as soon as the constructor returns,
  // even if the child has not run yet.
  if (listen(listener, 16) != 0)
    throw std::runtime_error("the relay cannot listen");
  int control[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0)
    throw std::runtime_error("the relay cannot start");
  pid_ = fork();
  if (pid_ < 0)
    throw std::runtime_error("the relay cannot start");
  if (pid_ == 0) {
    // Otherwise the child would hold the test's end open itself and never read the end of file
    // that tells it to exit.
    close(control[0]);
    relay(listener, control[1], server, delayMs, on == Listen::UnixSocket);
  }
  close(control[1]);
  control_ = control[0];
  close(listener);
}

PgRelay::~PgRelay()
{
  close(control_);
  // SIGKILL also ends a child left stopped by stop(), which could not notice the closed control
  // socket.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

void PgRelay::delayNextAnswer()
{
  char request = 'd';
  // The echo comes after delayWanted is set, so a query sent once this returns meets the delay.
  // Call it while the relay runs: a stopped one echoes nothing until resumed.
  if (write(control_, &request, 1) != 1 || read(control_, &request, 1) != 1)
    throw std::runtime_error("the relay does not answer");
}
void PgRelay::stop() { kill(pid_, SIGSTOP); }
void PgRelay::resume() { kill(pid_, SIGCONT); }

} // namespace testkit
