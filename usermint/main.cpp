// usermint: adds one user to qel_user after asking for the password twice
// and the real name. The password is stored only as a crypt(3) hash.
#include <iostream>
#include <string>

#include <qeldb>

#include "InfoOptions.h"
#include "PasswordHash.h"
#include "PromptWord.h"

namespace {

void askPasswords(std::string &password, std::string &repeated)
{
  password = promptWord("New password: ", true);
  repeated = promptWord("Re-type new password: ", true);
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

} // namespace

int main(int argc, char *argv[])
{
  answerInfoOption("usermint", argc, argv);
  if (argc != 2) {
    std::cout << "Usage - usermint <username>" << std::endl;
    return -1;
  }
  const std::string userName = argv[1];

  std::string password, repeated;
  askPasswords(password, repeated);
  while (password != repeated) {
    std::cout << "Passwords do not match" << std::endl;
    askPasswords(password, repeated);
  }
  std::string realName = promptWord("Real name: ");
  if (realName.empty())
    realName = userName;

  const std::string passwordHash = hashPassword(password);
  if (passwordHash.empty()) {
    std::cerr << "usermint: the password could not be hashed" << std::endl;
    return -1;
  }

  try {
    TDatabase *pTDatabase = new TDatabase(SecFilePath());
    const int dbTypeNo = pTDatabase->GetDbTypeNo();
    if ((dbTypeNo == 1 || dbTypeNo == 2) && !pTDatabase->IsOpen())
      return -1; // the constructor has said why
    // An empty or mistyped parameter file selects no database: nothing could be stored.
    if (dbTypeNo == 0) {
      std::cout << "No database type in parameter file: " << SecFilePath() << std::endl;
      return -1;
    }
    pTDatabase->ExecSql(buildUserStatement(userName, passwordHash, realName));
    if (dbTypeNo == 2 && !rowLanded(*pTDatabase, userName, passwordHash)) {
      std::cerr << "usermint: user " << userName << " was not added (the name may be taken)" << std::endl;
      return -1;
    }
    // Committing here, not in the destructor, lets a failed commit stop "User added".
    pTDatabase->Commit();
    delete pTDatabase;
    std::cout << "User added" << std::endl;
  } catch (const std::string &message) {
    std::cout << message << std::endl;
    return -1;
  } catch (const std::exception &error) {
    std::cerr << "usermint: " << error.what() << std::endl;
    return -1;
  }
  return 0;
}
