// The text listing of an index file: header line, column titles, one block per record.
#include "tIndex.h"

#include <algorithm>
#include <iostream>
#include <unistd.h>

#include "ListingPiece.h"

namespace {

constexpr const char *columnTitles =
    "Reference                      Pages  Vol.  File      Ofst      Last     Len.   Printed  Page File Name"
    "\n\n";

// The listing is byte-exact when it goes to a file or a pipe; only a
// terminal gets the file's control bytes masked.
bool listingToTerminal()
{
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

} // namespace

void tIndex::dumpIndex()
{
  const char shownId = listingToTerminal() && (static_cast<unsigned char>(systemId) < 0x20 || systemId == 0x7f)
                          ? '?'
                          : systemId;
  std::cout << "systemId: " << shownId << " ver: " << static_cast<double>(ver)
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
      ListingPiece(listingToTerminal()).text("\n").left(refs[i], 30).writeTo(std::cout);
    ListingPiece().text("\n").writeTo(std::cout);
  }
  const char *lastRef = shownRefs >= 2 ? refs[shownRefs - 1] : refs[0];
  // The record line: "%-30.30s%6u%6d%6d%10u%10u%8d%8d%20s".
  ListingPiece(listingToTerminal())
      .left(lastRef, 30)
      .number(pages, 6)
      .number(volume, 6)
      .number(fileNo, 6)
      .number(static_cast<std::uint32_t>(ofst), 10)
      .number(static_cast<std::uint32_t>(lastOfst), 10)
      .number(recLen, 8)
      .number(printed, 8)
      .right(pageFileName, 20)
      .writeTo(std::cout);
  std::cout << '\n' << std::flush;
}
