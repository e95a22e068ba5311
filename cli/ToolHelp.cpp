#include "ToolHelp.h"

namespace {

// Ends with a line end but no blank line, so each builder adds its own "\n" before the next
// section. The rule about -- has to agree with infoOptionOf, which stops its scan there.
const char *const infoOptions = "  --help         show this text and exit\n"
                                "  --version      show the name and version and exit\n"
                                "Either is answered wherever it stands before an argument --, and\n"
                                "then nothing else is done.\n";

// The text is fixed: setting QELDB_SECFILE changes nothing printed here. Tokens are told apart by
// position, so SQLite's three unused ones still need a filler, shown as dashes.
const char *const parameterFile =
    "Parameter file: /home/korrin/qeldat/secfile, or the file named by QELDB_SECFILE\n"
    "when that is set and not empty. Five tokens separated by white space:\n"
    "  HOST DBNAME USER PASSWORD pgsql     PostgreSQL (HOST may be a socket folder)\n"
    "  FILE - - - sqlite                   an existing SQLite database file\n"
    "Any other type is refused. See qeldb-secfile(5).\n";

std::string catloadHelp()
{
  return std::string("Usage: catload <system e.g. MIS> <Index Direcory>\n"
                     "Imports an index tree into the archive database: one row per day index\n"
                     "file, one row per index record; every step and statement is traced on\n"
                     "standard output before it runs.\n"
                     "\n"
                     "Arguments:\n"
                     "  system         system id stored with each day, e.g. MIS\n"
                     "  indexdir       root of the index tree: one folder per month (YYYYMM),\n"
                     "                 one DD.idx per day, page files in a folder DD beside it\n"
                     "\n"
                     "Options:\n"
                     "  --bulk         store each day through the database's bulk path, one\n"
                     "                 transaction per day\n"
                     "  --jobs N       with --bulk: N connections (1-64) storing days at once,\n"
                     "                 each day still whole; on SQLite one connection writes\n"
                     "  --skip-loaded  skip days the database already holds whole\n"
                     "  --keep-going   leave out a day file that cannot be read whole (damaged,\n"
                     "                 cut short, a page file missing or unreadable), or, with\n"
                     "                 --bulk, one whose values the database refuses, say why,\n"
                     "                 and go on with the next; nothing of that day is stored\n"
                     "  --replace      store anew each date the database does not hold as the\n"
                     "                 tree has it (one transaction a date); never a date\n"
                     "                 another system shares\n"
                     "  --check        compare the database with the tree, writing nothing;\n"
                     "                 with --jobs N on PostgreSQL\n"
                     "  --quiet        nothing on standard error when all is well (status 0,\n"
                     "                 no warning of the server); in every mode\n"
                     "  --report FILE  write FILE anew: one JSON object a line for each day file\n"
                     "                 as its outcome is known (stored, skipped, left out, held,\n"
                     "                 ...), then a summary line with the status; a report\n"
                     "                 without it is of a run that did not end. Names that are\n"
                     "                 not UTF-8 are written with U+FFFD. In every mode; a FILE\n"
                     "                 that cannot be made ends the run at once (255)\n") +
         infoOptions + "\n" + parameterFile +
         "\n"
         "Exit status: 0 when every day of the tree was stored or found held; 2 when\n"
         "--keep-going left days out, named in the last line, and stored the rest;\n"
         "3 when dates are left for a person to mend: partly loaded (--skip-loaded)\n"
         "or shared with another system (--replace), named in the last lines; 255\n"
         "after the usage line, or when the run stopped (a file or the database that\n"
         "could not be opened, a server down, a refused statement, a signal), with\n"
         "the reason written and, last, what is stored: a default run stores nothing\n"
         "on PostgreSQL and keeps the statements before the failure on SQLite; with\n"
         "--bulk (and --skip-loaded or --keep-going on SQLite) each day is committed\n"
         "whole, and the days before the failure stay stored. SIGINT, SIGTERM and\n"
         "SIGHUP end a run as a failure does, after the days in progress (see\n"
         "catload(1)). With --check: 0 when the database holds what the tree holds,\n"
         "1 when not, 2 when a day file could not be read and nothing else differs,\n"
         "255 when it could not be checked.\n";
}

// Leaves out parameterFile and says why in its own words, since the tool reads no database.
std::string catlistHelp()
{
  return std::string("Usage: catlist <filename>\n"
                     "Lists one day index file as a text table on standard output.\n"
                     "\n"
                     "Arguments:\n"
                     "  filename       a day index file (DD.idx)\n"
                     "\n"
                     "Options:\n") +
         infoOptions +
         "\n"
         "Parameter file: none; catlist reads no database.\n"
         "\n"
         "Exit status: 0 when the file was listed; 255 when the arguments were wrong,\n"
         "the file could not be opened or the listing could not be written, with\n"
         "the reason written (see catlist(1)).\n";
}

// By this text 255 can follow a user already stored, when only the closing message was lost, so a
// script must not take 255 as proof that nobody was added.
std::string usermintHelp()
{
  return std::string("Usage - usermint <username>\n"
                     "Adds one user to the table qel_user of the archive database. Asks on\n"
                     "standard input for the password, twice, and the real name; stores the\n"
                     "password only as a salted crypt(3) hash. Input that ends before the\n"
                     "three answers enrols nobody.\n"
                     "\n"
                     "Arguments:\n"
                     "  username       the name the user logs in with\n"
                     "\n"
                     "Options:\n") +
         infoOptions + "\n" + parameterFile +
         "\n"
         "Exit status: 0 when the user was added (\"User added\"); 255 when not, with\n"
         "the reason written, or when \"User added\" could not be written after the\n"
         "user was stored (see usermint(1)).\n";
}

// By this text a length of 137 shows two records, 272 bytes, since a record is 136 bytes.
std::string recpeekHelp()
{
  return std::string("command = recpeek <input file> <start offset> [length]\n"
                     "Shows a stretch of a file of 136-byte EBCDIC records (code page 037) as\n"
                     "ASCII text, one record per line, unprintable bytes as full stops.\n"
                     "\n"
                     "Arguments:\n"
                     "  input file     the record file\n"
                     "  start offset   first byte to show, in base 10\n"
                     "  length         bytes to show, rounded up to whole records (default:\n"
                     "                 to the end of the file)\n"
                     "\n"
                     "Options:\n") +
         infoOptions +
         "\n"
         "Parameter file: none; recpeek reads no database.\n"
         "\n"
         "Exit status: 0 when the dump ran, also when it showed nothing; 255 on too\n"
         "few arguments, a number that cannot be read, a file that cannot be\n"
         "opened, positioned in or read, or records that cannot be written (see\n"
         "recpeek(1)).\n";
}

} // namespace

// The name must match exactly, case included.
std::string toolHelp(const std::string &tool)
{
  if (tool == "catload")
    return catloadHelp();
  if (tool == "catlist")
    return catlistHelp();
  if (tool == "usermint")
    return usermintHelp();
  if (tool == "recpeek")
    return recpeekHelp();
  // An unknown name raises no error: usage then prints a blank line, and --help prints nothing yet
  // ends with status 0.
  return std::string();
}
