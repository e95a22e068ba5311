// Record rows into kr_mainindex through COPY's binary format: integers and
// arrays travel as the server keeps them, so it neither parses nor escapes
// text for them. Used when the table's columns have exactly the types this
// writes (text, integer, text[], boolean, integer[]); the text format serves
// any other table.
#pragma once

#include <string>

#include <pqxx/pqxx>

#include "BulkBackend.h"

// A record's fields after its index date (pages to fastpagesofst) as the
// binary format carries them, both ways: what a COPY FROM of the record
// writes is what a COPY TO of the stored row reads back.
std::string PgBinaryRecordFields(const TRecordFields &Row, const TPgPageDefaults &Defaults);

class TPgBinaryCopy {
public:
  // Starts COPY ... FROM STDIN (FORMAT binary) naming every record column,
  // after the statements of Before (each ended by "; "), in one message.
  // Throws the client library's exceptions with the server's message.
  TPgBinaryCopy(pqxx::connection_base &Con, const TPgPageDefaults &Defaults, const std::string &Before = "");
  // A COPY not completed is ended as failed, so that nothing of it is kept.
  ~TPgBinaryCopy();
  TPgBinaryCopy(const TPgBinaryCopy &) = delete;
  TPgBinaryCopy &operator=(const TPgBinaryCopy &) = delete;

  // Adds a row to the piece being built; no wait for the server.
  void AddRow(const std::string &IndexDate, const TRecordFields &Row);
  // When the piece is full, Send() hands it to the server.
  bool Full() const;
  void Send();
  // Ends the COPY; throws as the constructor does when the server refuses it.
  void Complete();

private:
  pqxx::internal::pq::PGconn *Raw;
  const TPgPageDefaults &Defaults;
  std::string Buffer;
  bool Open = false;
};
