#include "sync_command.hpp"

#include "report.hpp"
#include "sync.hpp"

#include <cstdio>

namespace {

void writeNote(void *, const char *line) {
    fprintf(stderr, "%s\n", line);
}

} // namespace

int runSync(const char *directory, const char *cardFile) {
    SyncOutcome outcome = {};
    outcome.note = writeNote;
    Failure failure;
    if (!syncWithDirectory(cardFile, directory, &outcome, &failure)) fail(failure);
    return outcome.skipped == 0 ? 0 : 1;
}
