#include "PasswordHash.h"

#include <crypt.h>
#include <cstring>
#include <memory>

std::string hashPassword(const std::string &password)
{
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt))
    return std::string();
  auto data = std::make_unique<crypt_data>();
  const char *hash = crypt_r(password.c_str(), salt, data.get());
  std::string result = hash && hash[0] != '*' ? hash : "";
  // Leave no copy of the password in the work area.
  explicit_bzero(data.get(), sizeof(crypt_data));
  return result;
}
