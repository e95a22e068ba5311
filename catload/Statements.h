// The SQL text catload writes: the day row, the record row and their arrays.
#pragma once

#include <string>
#include <vector>

#include "DayRecord.h"

// How an array value is written. PostgreSQL takes ARRAY [...]; SQLite has no
// array type, so there the values are stored as JSON arrays.
enum class ArraySyntax { pgArray, sqliteJson };

std::string buildRefStrg(const std::vector<std::string> &refs, ArraySyntax syntax = ArraySyntax::pgArray);

// The page offsets as a JSON array text, as SQLite's json_array() writes it: "[0,1024,4096]".
std::string pageOffsetsJson(const std::vector<int> &offsets);

// ", 'TRUE', " followed by the page offsets as an integer array.
std::string pageOffsetsFragment(const std::vector<int> &offsets, ArraySyntax syntax);

std::string buildDayStatement(const std::string &systemId, const std::string &indexDate);

// The record's row as one INSERT; its page file's columns only when it names one.
std::string buildRecordStatement(const std::string &indexDate, const DayRecord &record, ArraySyntax syntax);
