// recpeek: shows a stretch of a file of 136-byte EBCDIC records as text,
// one record per line, converted to ASCII, unprintable bytes as full stops.
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "InfoOptions.h"
#include "RecordDump.h"

int main(int argc, char *argv[])
{
  answerInfoOption("recpeek", argc, argv);
  if (argc < 3) {
    std::cout << "command = recpeek <input file> <start offset> [length]" << std::endl;
    return -1;
  }
  long long length = INT64_MAX;
  if (argc == 4 && !parseNumber(argv[3], length)) {
    std::cout << "Invalid length: " << argv[3] << std::endl;
    return -1;
  }
  long long offset = 0;
  if (!parseNumber(argv[2], offset)) {
    std::cout << "Invalid start offset: " << argv[2] << std::endl;
    return -1;
  }

  std::FILE *input = std::fopen(argv[1], "rb");
  dumpRecords(input, offset, length, stdout);
  if (input)
    std::fclose(input);
  std::fflush(stdout);
  return 0;
}
