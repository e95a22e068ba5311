// The --help text of each tool.
#pragma once

#include <string>

// The whole text, its first line the tool's usage line; empty for an unknown tool.
std::string toolHelp(const std::string &tool);
