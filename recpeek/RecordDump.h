// The work of recpeek: reading its numbers and showing a stretch of a record
// file, one 136-byte record per line.
#pragma once

#include <cstdio>

constexpr std::size_t recordSize = 136;

// strtoll's reading of a decimal argument; false when it has no digits or
// does not fit in 64 bits.
bool parseNumber(const char *text, long long &value);

// Writes the records from `offset` on, `length` bytes rounded up to whole
// records, converted and with unprintable bytes as full stops. False when
// reading the input failed; a negative offset or one past the end shows nothing.
bool dumpRecords(std::FILE *input, long long offset, long long length, std::FILE *output);
