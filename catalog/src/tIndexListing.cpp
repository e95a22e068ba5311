// The text listing of an index file: header line, column titles, one block per record.
#include "tIndex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

constexpr const char *columnTitles =
    "Reference                      Pages  Vol.  File      Ofst      Last     Len.   Printed  Page File Name"
    "\n\n";

constexpr std::size_t pieceSize = 256;

// Every piece is formatted into a fixed buffer; snprintf cuts anything longer.
template <typename... Args>
void writePiece(const char *format, Args... args)
{
  char piece[pieceSize];
  int length = std::snprintf(piece, sizeof piece, format, args...);
  if (length < 0)
    return;
  std::cout.write(piece, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof piece - 1));
}

} // namespace

void tIndex::dumpIndex()
{
  std::cout << "systemId: " << systemId << " ver: " << static_cast<double>(ver)
            << " noRefs: " << noRefs << " reflen: " << reflen << '\n'
            << std::flush;
  std::cout << columnTitles;
  while (nextByteFollows()) {
    readIndexRecord();
    printIndexRecord();
  }
}

// A record with several references shows its earlier references first, each on
// its own line after an empty line that sets the block apart, then the record
// line with the last reference and the numbers under their titles.
void tIndex::printIndexRecord()
{
  const int shownRefs = std::min<int>(noRefs, maxRefs);
  if (shownRefs >= 2) {
    for (int i = 0; i < shownRefs - 1; ++i)
      writePiece("\n%-30.30s", refs[i]);
    writePiece("\n");
  }
  const char *lastRef = shownRefs >= 2 ? refs[shownRefs - 1] : refs[0];
  writePiece("%-30.30s%6u%6d%6d%10u%10u%8d%8d%20s", lastRef, static_cast<unsigned>(pages),
             static_cast<int>(volume), static_cast<int>(fileNo), static_cast<std::uint32_t>(ofst),
             static_cast<std::uint32_t>(lastOfst), static_cast<int>(recLen),
             static_cast<int>(printed), pageFileName);
  std::cout << '\n' << std::flush;
}
