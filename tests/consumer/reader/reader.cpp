// A program outside the project that uses only libcatalog and libcodepage:
// counts the records of a day index file and converts one EBCDIC word.
//   reader <day index file>
#include <codepage.h>
#include <iostream>
#include <string>
#include <tIndex.h>

int main(int argc, char *argv[])
{
  if (argc != 2)
    return 2;
  try {
    tIndex index;
    index.openIndexFile(argv[1]);
    index.readHeader();
    int records = 0;
    while (!index.isEof()) {
      index.readIndexRecord();
      ++records;
    }
    char word[] = "\xc8\x85\x93\x93\x96"; // "Hello" in EBCDIC
    toAscii(word, 5);
    std::cout << "records: " << records << ", word: " << word << "\n";
    return 0;
  } catch (const std::string &message) {
    std::cout << message << "\n";
    return 1;
  }
}
