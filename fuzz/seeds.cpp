// Writes a small seed corpus for each fuzz target with the fixture writer:
//   fuzz_seeds <corpus root>   (makes index/, secfile/, pagefile/, recpeek/)
#include <cstdint>
#include <filesystem>
#include <string>

#include "index_fixture.h"

using fixture::IndexHeader;
using fixture::IndexRecord;

// Each seed has to follow the layout by which its fuzz target splits its input.
int main(int argc, char *argv[])
{
  if (argc != 2)
    return 2;
  const std::string root = argv[1];
  for (const char *target : {"index", "secfile", "pagefile", "recpeek"})
    std::filesystem::create_directories(root + "/" + target);
  auto seed = [&](const std::string &target, const std::string &name, const std::string &bytes) {
    fixture::writeFile(root + "/" + target + "/" + name, bytes);
  };

  const IndexRecord plain{3, 2, 7, 1024, 4096, 136, {"A1", "B2", "C3"}, "", 1, "P0001"};
  // Values at the edges: -1, all bits set, and a reference of 30 characters, the length fuzz_index
  // counts for each of five.
  const IndexRecord ones{65535, -1, -1, 0xFFFFFFFFu, 0xFFFFFFFFu, -1, {std::string(30, 'x')}, "", -1, ""};
  seed("index", "header-only", fixture::headerBytes({}));
  seed("index", "three-refs", fixture::indexFileBytes({'M', 1.0f, 3, 10}, {plain, plain}));
  seed("index", "no-refs", fixture::indexFileBytes({'M', 2.5f, 0, 0}, {ones}));
  seed("index", "five-refs", fixture::indexFileBytes({'X', 1e6f, 5, 30}, {plain, ones}));
  seed("index", "too-many-refs", fixture::indexFileBytes({'M', 1.0f, 7, 40}, {plain}));
  seed("index", "cut", fixture::indexFileBytes({'M', 1.0f, 1, 4}, {plain, plain}).substr(0, 80));

  // The = and ' in the password try whether the connection string still carries it as one value.
  seed("secfile", "pgsql", "host db user p=w'x pgsql\n");
  seed("secfile", "sqlite", "/srv/a.db x x x sqlite");
  seed("secfile", "lines", "h\nd\nu\np\npgsqlpq\nextra tokens\n");

  seed("pagefile", "three", fixture::pageFileBytes({0, 1024, -1}));
  seed("pagefile", "empty", "");
  // Five bytes are no multiple of four, so fuzz_pagefile expects a refusal; the empty file above
  // must be accepted.
  seed("pagefile", "odd", "abcde");

  std::string records;
  // i / 136 is 0, 1, then 2, giving three records filled with 0xC1, 0xC2 and 0xC3, the EBCDIC
  // letters A, B and C.
  for (int i = 0; i < 3 * 136; ++i)
    records.push_back(static_cast<char>(0xC1 + i / 136));
  seed("recpeek", "from-zero", "0\n\n" + records);
  seed("recpeek", "offset-length", "10\n137\n" + records);
  // Blank, sign, trailing letter and negative length try parseNumber; 200 bytes are one whole
  // record and 64 bytes of a second.
  seed("recpeek", "odd-numbers", " +136x\n-5\n" + records.substr(0, 200));
  return 0;
}
