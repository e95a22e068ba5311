// Importing one day index file through a TBulkWriter: the day row and all its
// records in one transaction, nothing traced per record.
#pragma once

#include <string>

class TBulkWriter;
class Progress;

// Returns the number of record rows the day stored. Throws a std::string for
// damaged input, as the default import does; the day is then rolled back.
long long importDayFileBulk(TBulkWriter &writer, const std::string &systemId, const std::string &indexDir,
                            const std::string &month, const std::string &fileName, Progress &progress);
