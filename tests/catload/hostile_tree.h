// A tree whose records hold every text that SQL, COPY or JSON could take
// for syntax, and every column of the index tables as text: the rows each
// mode and each way to the server must store alike.
#pragma once

#include <string>

#include "databases.h"

// Every column of both tables as text, in an order that does not depend on
// the order the rows were written in.
testkit::Rows allRows(const testkit::ScratchDatabase &db);

// Hostile texts, files of 0 to 5 references, empty and large page files.
void writeHostileTree(const std::string &root);
