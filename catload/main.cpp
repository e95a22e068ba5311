// catload: imports an index tree into the archive database, one day row per
// day index file and one record row per index record, tracing every step.
#include <iostream>
#include <string>
#include <vector>

#include <qeldb>

#include "ImportIndex.h"
#include "IndexTree.h"
#include "InfoOptions.h"
#include "PageFile.h"
#include "Statements.h"

namespace {

void traceLine(const std::string &line) { std::cout << line << std::endl; }

// The lines of one record (page file, references, statement) go out in one
// write, right before the statement runs: the trace still shows every
// statement before it is executed, without a write for every line.
void traceRecordLine(const std::string &line) { std::cout << line << '\n'; }

void runStatement(TDatabase *pTDatabase, const std::string &sql)
{
  traceLine(sql);
  pTDatabase->ExecSql(sql);
}

void importDayFile(TDatabase *pTDatabase, const std::string &systemId, const std::string &indexDir,
                   const std::string &month, const std::string &fileName, ArraySyntax syntax)
{
  const std::string path = indexDir + "/" + month + "/" + fileName;
  tImportIndex *ptIndex = new tImportIndex();
  ptIndex->openIndexFile(path);
  ptIndex->readHeader();
  if (!ptIndex->holdsWholeRecords(path))
    throw "Damaged index file (not a whole number of records): " + path;

  const std::string indexDate = month + fileName.substr(0, 2);
  const std::string daySql = buildDayStatement(systemId, indexDate);
  runStatement(pTDatabase, daySql);

  while (!ptIndex->isEof()) {
    ptIndex->readIndexRecord();
    const std::vector<std::string> refs = ptIndex->getRefs();
    RecordValues record{indexDate,
                        ptIndex->getPages(),
                        ptIndex->getVolume(),
                        ptIndex->getFileNo(),
                        ptIndex->getOfst(),
                        ptIndex->getLastOfst(),
                        ptIndex->getRecLen(),
                        std::string(),
                        std::string()};
    const std::string pageFileName = ptIndex->getPageFileName();
    record.pageOffsets = buildPageArray(pageFileName, indexDate, indexDir, syntax);
    for (const std::string &ref : refs)
      traceRecordLine("\t\tref: " + ref);
    record.refsLiteral = buildRefStrg(refs, syntax);
    const std::string recordSql = buildRecordStatement(record);
    runStatement(pTDatabase, recordSql);
  }
  delete ptIndex;
}

int run(int argc, char *argv[])
{
  if (argc != 3) {
    traceLine("Usage: catload <system e.g. MIS> <Index Direcory>");
    return -1;
  }

  TDatabase *pTDatabase;
  try {
    pTDatabase = new TDatabase(SecFilePath());
  } catch (const std::string &message) {
    traceLine(message);
    return -1;
  }
  // The constructor has told why; importing into nothing would only look like success.
  const int dbTypeNo = pTDatabase->GetDbTypeNo();
  if ((dbTypeNo == 1 || dbTypeNo == 2) && !pTDatabase->IsOpen())
    return -1;
  // An empty or mistyped parameter file selects no database: nothing could be stored.
  if (dbTypeNo == 0) {
    traceLine("No database type in parameter file: " + SecFilePath());
    return -1;
  }
  const ArraySyntax syntax = dbTypeNo == 2 ? ArraySyntax::sqliteJson : ArraySyntax::pgArray;

  const std::string systemId = argv[1];
  const std::string indexDir = argv[2];
  for (const std::string &month : getMonths(indexDir)) {
    traceLine("month: " + month);
    for (const std::string &fileName : getIdxFiles(indexDir + "/" + month)) {
      traceLine("\tidx: " + fileName);
      try {
        importDayFile(pTDatabase, systemId, indexDir, month, fileName, syntax);
      } catch (const std::string &message) {
        // Leaving without deleting the database object: on PostgreSQL nothing is committed.
        traceLine(message);
        return -1;
      }
    }
  }
  delete pTDatabase;
  return 0;
}

} // namespace

int main(int argc, char *argv[])
{
  answerInfoOption("catload", argc, argv);
  try {
    return run(argc, argv);
  } catch (const std::exception &error) {
    // A database or memory failure: end without committing anything of the run.
    std::cout.flush();
    std::cerr << "catload: " << error.what() << std::endl;
  } catch (...) {
    std::cerr << "catload: unexpected failure" << std::endl;
  }
  return -1;
}
