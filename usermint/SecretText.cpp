#include "SecretText.h"

#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

void SecretText::wipe() { wipeText(text_); }

void wipeText(std::string &text)
{
  explicit_bzero(text.data(), text.capacity());
  text.clear();
}

void appendWiping(std::string &text, char c)
{
  if (text.size() == text.capacity()) {
    std::string larger;
    larger.reserve(2 * text.capacity() + 32);
    larger.assign(text); // fits: no further buffer is made
    wipeText(text);
    text.swap(larger);   // `larger` now holds the wiped old buffer and frees it
  }
  text.push_back(c);
}

void keepSecretsOutOfCoreFiles()
{
  // Not dumpable means no core file whatever the core pattern says; the
  // limit covers a kernel that would dump anyway.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  rlimit noCore{};
  if (getrlimit(RLIMIT_CORE, &noCore) == 0) {
    noCore.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &noCore);
  }
}
