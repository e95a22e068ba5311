// Talking to a child process without ever waiting for ever: every read and
// wait gives up after a few seconds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

namespace usermint_test {

// Appends what `fd` yields to `seen` until `marker` is in it; false when it
// does not come within ten seconds or the descriptor ends first.
bool readUntil(int fd, std::string &seen, const std::string &marker);

// Appends what `fd` yields to `seen` until it holds at least `count` bytes;
// false when they do not come within ten seconds.
bool readAtLeast(int fd, std::string &seen, std::size_t count);

// Everything `fd` yields until it ends, for at most ten seconds.
std::string readToEnd(int fd);

// True once `condition` holds, checked every few milliseconds for at most ten seconds.
bool eventually(const std::function<bool()> &condition);

// The wait status of child `pid`; -1 when it has not ended within ten
// seconds, after which it is killed.
int waitForChild(pid_t pid);

} // namespace usermint_test
