// A program outside the project, built against the installed libraries:
// lists the first record of a day index file and opens a SQLite database.
//   consumer <day index file> <parameter file>
#include <iostream>
#include <qeldb>
#include <tIndex.h>

int main(int argc, char *argv[])
{
  if (argc != 3)
    return 2;
  try {
    tIndex index;
    index.openIndexFile(argv[1]);
    index.readHeader();
    if (!index.isEof()) {
      index.readIndexRecord();
      std::cout << "first record: " << index.getPages() << " pages, " << index.getRefs().size()
                << " references\n";
    }
    TDatabase database(argv[2]);
    database.DoSql("SELECT username FROM qel_user");
    std::cout << "database open: " << (database.IsOpen() ? "yes" : "no") << ", users: " << database.GetTotalRows()
              << "\n";
    return database.IsOpen() ? 0 : 1;
  } catch (const std::string &message) {
    std::cout << message << "\n";
    return 1;
  }
}
