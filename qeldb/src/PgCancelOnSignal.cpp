#include "PgCancelOnSignal.h"
#include "PgServerReason.h"
#include "qeldb.hxx"

#include <array>
#include <atomic>
#include <map>
#include <mutex>

#include <libpq-fe.h>

namespace {

// Slots a handler reads without a lock; connections beyond them are not
// cancelled by a signal, only ended with the process.
constexpr std::size_t Slots = 256;
std::array<std::atomic<PGcancel *>, Slots> Cancels{};
std::atomic<int> HandlersActive{0};

std::mutex SlotsM;
std::map<const pqxx::connection_base *, std::size_t> &SlotOf()
{
  static auto *Slot = new std::map<const pqxx::connection_base *, std::size_t>;
  return *Slot;
}

} // namespace

void PgCancelOnSignal(const pqxx::connection_base &Con)
{
  PgNoCancelOnSignal(Con);
  PGconn *Raw = PgRawConnection(Con);
  PGcancel *Cancel = Raw ? PQgetCancel(Raw) : nullptr;
  if (!Cancel)
    return;
  std::lock_guard<std::mutex> Lock(SlotsM);
  for (std::size_t i = 0; i < Slots; ++i) {
    PGcancel *Empty = nullptr;
    if (Cancels[i].compare_exchange_strong(Empty, Cancel)) {
      SlotOf()[&Con] = i;
      return;
    }
  }
  PQfreeCancel(Cancel);
}

void PgNoCancelOnSignal(const pqxx::connection_base &Con) noexcept
{
  PGcancel *Cancel = nullptr;
  {
    std::lock_guard<std::mutex> Lock(SlotsM);
    const auto Found = SlotOf().find(&Con);
    if (Found == SlotOf().end())
      return;
    Cancel = Cancels[Found->second].exchange(nullptr);
    SlotOf().erase(Found);
  }
  // A handler on another thread may be sending this very request.
  while (HandlersActive.load() > 0) {
  }
  PQfreeCancel(Cancel);
}

void CancelAllFromSignal() noexcept
{
  ++HandlersActive;
  for (std::atomic<PGcancel *> &Slot : Cancels) {
    PGcancel *Cancel = Slot.load();
    if (Cancel) {
      char Error[256];
      PQcancel(Cancel, Error, sizeof Error);
    }
  }
  --HandlersActive;
}
