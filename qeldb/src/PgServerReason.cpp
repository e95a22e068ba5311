#include "PgServerReason.h"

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

} // namespace

PGconn *PgRawConnection(const pqxx::connection_base &Con) { return Con.*ConnOf(ConnTag{}); }

std::string PgLostReason(const pqxx::connection_base &Con)
{
  PGconn *Raw = PgRawConnection(Con);
  if (!Raw || PQstatus(Raw) == CONNECTION_OK)
    return std::string();
  std::string Message = PQerrorMessage(Raw);
  Message = Message.substr(0, Message.find('\n'));
  return Message;
}
