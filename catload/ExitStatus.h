// catload's exit statuses, as a script acts on them: 0 nothing to do, 1 a
// check found differences, 2 days left out that a later run may store, 3 dates
// a person must mend, 255 (failureStatus) a wrong command line or a failure
// that a retry may cure.
#pragma once

// Every day stored or held; a check found the archive as the tree.
constexpr int allWellStatus = 0;
// --check: the archive does not hold what the tree holds.
constexpr int checkDifferentStatus = 1;
// --keep-going left out days it could not read whole, and stored the rest.
constexpr int daysLeftOutStatus = 2;
// Dates left alone for a person to mend: partly loaded (--skip-loaded), or
// shared with another system (--replace refuses them).
constexpr int datesToMendStatus = 3;
