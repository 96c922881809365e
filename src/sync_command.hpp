// The command --sync DIR: the card file and DIR kept in step (sync.hpp), the sync's notes
// on standard error as they come, each a line of its own, the file first (as --import
// writes its notes).
#pragma once

// Runs --sync `directory` on the card file at `cardFile`. Returns the exit status: 0
// when the two sides are in step (a conflict is resolved, and noted); 1 when a file of
// DIR was skipped, as it could not be read as a contact, so that the sides are not
// wholly in step. A failure ends the run
// with status 1 and its line on standard error.
int runSync(const char *directory, const char *cardFile);
