// catlist: lists one day index file as a text table on standard output.
#include <iostream>
#include <string>

#include "InfoOptions.h"
#include "tIndex.h"

int main(int argc, char *argv[])
{
  answerInfoOption("catlist", argc, argv);
  if (argc != 2) {
    std::cout << "Usage: catlist <filename>" << std::endl;
    return -1;
  }
  tIndex *ptIndex = new tIndex();
  try {
    ptIndex->openIndexFile(argv[1]);
    ptIndex->readHeader();
    ptIndex->dumpIndex();
  } catch (const std::string &message) {
    std::cout << message << std::endl;
    return -1;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
  delete ptIndex; // always a plain tIndex here
#pragma GCC diagnostic pop
  return 0;
}
