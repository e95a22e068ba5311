// usermint: adds one user to qel_user after asking for the password twice
// and the real name. The password is stored only as a crypt(3) hash.
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

#include <qeldb>

#include "AnswerReader.h"
#include "Failure.h"
#include "InfoOptions.h"
#include "PasswordHash.h"
#include "PromptWord.h"
#include "SecretText.h"
#include "StdStreams.h"

namespace {

const char *const toolName = "usermint";

// Asks until the two passwords match, then for the real name. Empty when
// every answer is in; otherwise the reason the run stops.
std::string askAnswers(AnswerReader &input, SecretText &password, SecretText &repeated, std::string &realName)
{
  // Input that ends early is a broken script or a slipped Ctrl-D, not an empty password.
  const std::string inputEnded = "End of input before all answers were given, user not added";
  // Typed at a terminal, a password is the whole line, blanks and all; a
  // script's answers may stand on one line, so there a password is a word.
  const AnswerForm passwordForm = isatty(STDIN_FILENO) ? AnswerForm::line : AnswerForm::word;
  for (;;) {
    if (!promptWord(input, "New password: ", password.text(), passwordForm, true) ||
        !promptWord(input, "Re-type new password: ", repeated.text(), passwordForm, true))
      return inputEnded;
    if (password.text() == repeated.text())
      break;
    std::cout << "Passwords do not match" << std::endl;
  }
  // crypt(3) would hash only the part before the NUL.
  if (password.text().find('\0') != std::string::npos)
    return "Password contains a NUL byte, user not added";
  // A real name has blanks in it: it is the rest of its answer's line.
  if (!promptWord(input, "Real name: ", realName, AnswerForm::restOfLine))
    return inputEnded;
  // The statement text would end at the NUL.
  if (realName.find('\0') != std::string::npos)
    return "Real name contains a NUL byte, user not added";
  return "";
}

std::string buildUserStatement(const std::string &userName, const std::string &passwordHash,
                               const std::string &realName)
{
  return "INSERT INTO qel_user (username, userpassword, realname) VALUES (" + SqlText(userName) + "," +
         SqlText(passwordHash) + "," + SqlText(realName) + ") ;";
}

// SQLite refuses a duplicate name without a word; the freshly salted hash
// tells whether this run's row is the one stored.
bool rowLanded(TDatabase &database, const std::string &userName, const std::string &passwordHash)
{
  database.DoSql("SELECT username FROM qel_user WHERE username = " + SqlText(userName) +
                 " AND userpassword = " + SqlText(passwordHash));
  return database.GetTotalRows() == 1;
}

// Stores the row and reports it. A failure before the commit leaves the run's
// guard uncommitted, so nothing of the run is stored.
int storeUser(const std::string &userName, const std::string &passwordHash, const std::string &realName)
{
  try {
    const std::unique_ptr<TDatabase> database = OpenArchiveDb(SecFilePath());
    TRunGuard run(*database);
    database->ExecSql(buildUserStatement(userName, passwordHash, realName));
    if (!database->LastSqlLanded()) { // the library has said why
      std::cerr << "usermint: user " << userName << " was not added" << std::endl;
      return failureStatus;
    }
    if (database->GetDbTypeNo() == DbTypeLite && !rowLanded(*database, userName, passwordHash)) {
      std::cerr << "usermint: user " << userName << " was not added (the name may be taken)" << std::endl;
      return failureStatus;
    }
    // Committing here, not in the destructor, lets a failed commit stop "User added".
    run.Commit();
  } catch (...) {
    reportCaught(toolName, std::current_exception());
    return failureStatus;
  }
  std::cout << "User added" << std::endl;
  if (!outputWritten()) {
    // Too late to take the row back: it is committed (PostgreSQL) or was stored by ExecSql (SQLite).
    std::cerr << "usermint: user " << userName << " was added, but standard output could not be written"
              << std::endl;
    return -1;
  }
  return 0;
}

} // namespace

int main(int argc, char *argv[])
{
  // A closed standard output gets /dev/null below; "User added" would still be lost.
  const bool outputClosed = fcntl(STDOUT_FILENO, F_GETFD) == -1;
  keepStandardDescriptorsOpen();
  keepSecretsOutOfCoreFiles();

  answerInfoOption("usermint", argc, argv);
  if (argc != 2) {
    return usage(toolName);
  }
  const std::string userName = argv[1];

  std::string realName, passwordHash;
  {
    AnswerReader input;
    SecretText password, repeated;
    const std::string refusal = askAnswers(input, password, repeated, realName);
    if (!refusal.empty()) {
      reportFailure(toolName, refusal);
      return -1;
    }
    passwordHash = hashPassword(password.text());
  } // the passwords and the input read ahead are wiped here
  if (passwordHash.empty()) {
    std::cerr << "usermint: the password could not be hashed" << std::endl;
    return -1;
  }
  // Output that is already failing could not tell of success: store nothing.
  if (outputClosed || !outputWritten()) {
    std::cerr << "usermint: standard output cannot be written, user not added" << std::endl;
    return -1;
  }
  return storeUser(userName, passwordHash, realName);
}
