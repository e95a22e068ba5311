#pragma once

#include <string>

// A salted one-way hash in the crypt(3) format, made with the library's
// default method; empty when no hash could be made.
std::string hashPassword(const std::string &password);
