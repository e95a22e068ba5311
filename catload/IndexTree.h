// Finding the parts of an index tree: month directories and day index files,
// in the order the directory reading hands them out.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> getMonths(std::string indexDir);
std::vector<std::string> getIdxFiles(std::string month);
