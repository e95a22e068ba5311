// catload: imports an index tree into the archive database, one day row per
// day index file and one record row per index record, tracing every step.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <qeldb>

#include "ImportIndex.h"
#include "ImportRun.h"
#include "IndexTree.h"
#include "InfoOptions.h"
#include "Options.h"
#include "PageFile.h"
#include "Statements.h"
#include "StdStreams.h"

namespace {

const char *const toolName = "catload";

// No statement runs without its line on the trace: a run that cannot write
// its trace stops before the statement, and on PostgreSQL stores nothing.
void checkTrace()
{
  if (!std::cout)
    throw std::string("The trace could not be written; the run stops.");
}

// A trace line: the layout's own prefix, then text that came from the tree.
void traceLine(const std::string &prefix, const std::string &text)
{
  std::cout << prefix << shownText(text) << std::endl;
  checkTrace();
}

// The lines of one record (page file, references, statement) go out in one
// write, right before the statement runs: the trace still shows every
// statement before it is executed, without a write for every line.
void traceRecordLine(const std::string &prefix, const std::string &text)
{
  std::cout << prefix << shownText(text) << '\n';
}

void runStatement(TDatabase &database, const std::string &sql)
{
  traceLine("", sql);
  database.ExecSql(sql);
  if (!database.LastSqlLanded())
    throw std::string("The statement above was not stored; the run stops.");
}

void importDayFile(TDatabase &database, const std::string &systemId, const std::string &indexDir,
                   const std::string &month, const std::string &fileName, ArraySyntax syntax)
{
  const std::string path = indexDir + "/" + month + "/" + fileName;
  auto ptIndex = std::make_unique<tImportIndex>();
  ptIndex->openIndexFile(path);
  ptIndex->readHeader();
  const long long records = ptIndex->countRecords(path);

  const std::string indexDate = month + fileName.substr(0, 2);
  runStatement(database, buildDayStatement(systemId, indexDate));

  for (long long n = 0; n < records; ++n) {
    ptIndex->readIndexRecord();
    // A file cut short under the import would hand out made-up fields.
    if (!ptIndex->recordComplete(n))
      throw damagedIndex("it changed during the import", path);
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
    if (!isPlainPageFileName(pageFileName))
      throw damagedIndex("page file name " + pageFileName + " leaves the page folder", path);
    record.pageOffsets = buildPageArray(pageFileName, indexDate, indexDir, syntax);
    for (const std::string &ref : refs)
      traceRecordLine("\t\tref: ", ref);
    record.refsLiteral = buildRefStrg(refs, syntax);
    runStatement(database, buildRecordStatement(record));
  }
  // Records appended under the import were not read: what is stored would
  // not be the whole file.
  if (!ptIndex->sizeUnchanged())
    throw damagedIndex("it changed during the import", path);
}

void importTree(TDatabase &database, const std::string &systemId, const std::string &indexDir)
{
  const ArraySyntax syntax = database.GetDbTypeNo() == DbTypeLite ? ArraySyntax::sqliteJson : ArraySyntax::pgArray;
  for (const std::string &month : getMonths(indexDir)) {
    traceLine("month: ", month);
    for (const std::string &fileName : getIdxFiles(indexDir + "/" + month)) {
      traceLine("\tidx: ", fileName);
      importDayFile(database, systemId, indexDir, month, fileName, syntax);
    }
  }
}

// --bulk or --skip-loaded: returns the message of days found partly loaded.
std::string importTreeAsAsked(TDatabase &database, const CommandLine &commandLine)
{
  const ArraySyntax syntax = database.GetDbTypeNo() == DbTypeLite ? ArraySyntax::sqliteJson : ArraySyntax::pgArray;
  const RunHooks hooks{traceLine, [&](const std::string &month, const std::string &fileName) {
                         importDayFile(database, commandLine.systemId, commandLine.indexDir, month, fileName, syntax);
                       }};
  return importTreeWithOptions(database, commandLine, hooks);
}

// What a failed run leaves behind, told after the reason it failed.
std::string whatIsStored(const TDatabase &database, bool bulk)
{
  if (bulk)
    return "The days before the failure are stored.";
  return database.GetDbTypeNo() == DbTypePg ? "Nothing of this run was stored."
                                            : "The statements before the failure are stored.";
}

// The client library's message, without the line end it closes with.
std::string oneMessage(const std::exception &error)
{
  std::string text = error.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// On PostgreSQL the run is stored only by this commit; a failed one fails the run.
void commitRun(TDatabase &database)
{
  if (!outputWritten())
    throw std::string("The trace could not be written; the run stops.");
  try {
    database.Commit();
  } catch (const pqxx::in_doubt_error &) {
    throw; // the connection did not live to tell the outcome
  } catch (const std::exception &error) {
    throw "The commit failed: " + oneMessage(error);
  }
}

int run(int argc, char *argv[])
{
  const std::optional<CommandLine> commandLine = parseCommandLine(argc, argv);
  if (!commandLine) {
    std::cout << "Usage: catload <system e.g. MIS> <Index Direcory>" << std::endl;
    return -1;
  }

  std::unique_ptr<TDatabase> pTDatabase;
  try {
    pTDatabase = OpenArchiveDb(SecFilePath());
  } catch (const std::string &message) {
    reportFailure(toolName, message);
    return -1;
  }

  try {
    if (commandLine->bulk || commandLine->skipLoaded) {
      const std::string partlyLoaded = importTreeAsAsked(*pTDatabase, *commandLine);
      commitRun(*pTDatabase);
      if (partlyLoaded.empty())
        return 0;
      reportFailure(toolName, partlyLoaded);
      return -1;
    }
    importTree(*pTDatabase, commandLine->systemId, commandLine->indexDir);
    commitRun(*pTDatabase);
    return 0;
  } catch (const std::string &message) {
    pTDatabase->Abandon();
    reportFailure(toolName, message);
  } catch (const pqxx::in_doubt_error &error) {
    pTDatabase->Abandon();
    reportFailure(toolName, "The commit's outcome is unknown: " + oneMessage(error));
    reportFailure(toolName, "Whether this run was stored is not known; look in the database before running it again.");
    return -1;
  } catch (const std::exception &error) {
    // A database failure: the client library's message goes to standard error.
    pTDatabase->Abandon();
    std::cout.flush();
    std::cerr << toolName << ": " << oneMessage(error) << std::endl;
  }
  reportFailure(toolName, whatIsStored(*pTDatabase, commandLine->bulk));
  return -1;
}

} // namespace

int main(int argc, char *argv[])
{
  keepStandardDescriptorsOpen();
  answerInfoOption("catload", argc, argv);
  try {
    return run(argc, argv);
  } catch (const std::exception &error) {
    std::cout.flush();
    std::cerr << toolName << ": " << error.what() << std::endl;
  } catch (...) {
    std::cerr << toolName << ": unexpected failure" << std::endl;
  }
  return -1;
}
