// catlist: lists one day index file as a text table on standard output.
#include <iostream>
#include <memory>
#include <string>

#include "Failure.h"
#include "InfoOptions.h"
#include "StdStreams.h"
#include "tIndex.h"

int main(int argc, char *argv[])
{
  keepStandardDescriptorsOpen();
  answerInfoOption("catlist", argc, argv);
  if (argc != 2) {
    return usage("catlist");
  }
  auto ptIndex = std::make_unique<tIndex>();
  try {
    ptIndex->openIndexFile(argv[1]);
    // The header has to be read before the listing: its noRefs and reflen give the size of every
    // record dumpIndex() steps through.
    ptIndex->readHeader();
    ptIndex->dumpIndex();
  } catch (const std::string &message) {
    reportFailure("catlist", message);
    return -1;
  }
  // A failed write only marks the stream and throws nothing, so it is asked for here.
  if (!outputWritten()) {
    std::cerr << "catlist: the listing could not be written" << std::endl;
    return -1;
  }
  return 0;
}
