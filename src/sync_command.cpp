/*
 * Hands the sync a callback for its notes and turns its outcome into an exit status.
 */
#include "sync_command.hpp"

#include "report.hpp"
#include "sync.hpp"

namespace {

void writeNote(void *, const char *line) {
    // Passed as an argument, so a percent sign in a note prints as it is.
    notef("%s", line);
}

} // namespace

int runSync(const char *directory, const char *cardFile) {
    SyncOutcome outcome = {};
    outcome.note = writeNote;
    Failure failure;
    if (!syncWithDirectory(cardFile, directory, &outcome, &failure)) fail(failure);
    return outcome.skipped == 0 ? 0 : 1;
}
