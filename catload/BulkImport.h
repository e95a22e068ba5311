// Importing one day index file through a TBulkWriter: the day row and all its
// records in one transaction, nothing traced per record.
#pragma once

#include <string>

class BulkReadAhead;
class TBulkWriter;
class Progress;

// Stores the day the reader is at; returns the number of record rows stored.
// Whatever reading the day throws (a std::string for damaged input, as in the
// default import) passes through, and the day is then rolled back.
long long importDayFileBulk(TBulkWriter &writer, const std::string &systemId, const std::string &indexDate,
                            BulkReadAhead &reader, Progress &progress);
