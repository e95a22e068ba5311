// Where a day file's record meets the database library: its fields shown,
// not copied, as the row the library stores or keys.
#pragma once

#include <IndexTables.hxx>

#include "DayRecord.h"

inline TRecordFields recordFields(const DayRecord &record)
{
  return {record.pages,  record.volume, record.fileNo,        record.ofst,       record.lastOfst,
          record.recLen, record.refs,   record.hasPageFile(), record.pageOffsets};
}
