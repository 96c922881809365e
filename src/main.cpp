// kamaradi: a card file of friends, kept in kamaradi.dat or the file that -f or
// KAMARADI_FILE names. Without a command's option a run is the dialogue (dialogue.hpp); the options
// beside it read the card file (read_only.hpp), change one contact (change.hpp), add those of
// vCards (import.hpp) or keep the card file and a directory of vCards in step (sync_command.hpp).
// This file only makes the run safe to start, reads the command line, decides which card file the
// run keeps and hands the run over.

#include "change.hpp"
#include "command_line.hpp"
#include "dialogue.hpp"
#include "import.hpp"
#include "output.hpp"
#include "questions.hpp"
#include "read_only.hpp"
#include "report.hpp"
#include "sync_command.hpp"
#include "translation.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A standard descriptor that is closed would be taken by the card file when it is
// opened, and the dialogue would be written into it. Hold each place with /dev/null;
// standard output's is read-only, so that writing to it still fails and is reported.
void holdStandardDescriptors() {
    const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int held = open("/dev/null", modes[fd]);
        if (held == fd) continue;
        // No room even for /dev/null: say so where there is a standard error to say it.
        int error = errno;
        if (fd != 2 && fcntl(2, F_GETFD) != -1)
            warn(held < 0 ? systemFailure("/dev/null", error)
                          : ownFailure("/dev/null", N_("not free")));
        _exit(1);
    }
}

// A wrong command line: its line on standard error, and the status of a usage error.
int usageError(const char *option, const char *unexpected) {
    if (unexpected == nullptr)
        warnf(_("%s needs an argument; see kamaradi --help"), option);
    else
        warnf(_("unknown argument '%s'; see kamaradi --help"), unexpected);
    return 2;
}

// Writes `text` to standard output: --help and --version.
int show(const char *text) {
    startConsole();
    writeText(text);
    return finishOutput();
}

// The card file's path: -f's, else $KAMARADI_FILE (when set and not empty), else
// kamaradi.dat in the current directory. Decided here once for every command.
const char *cardFilePath(const CommandLine &line) {
    if (line.cardFile != nullptr) return line.cardFile;
    const char *named = getenv("KAMARADI_FILE");
    return named != nullptr && named[0] != '\0' ? named : "kamaradi.dat";
}

// The run the command line asks for.
int run(const CommandLine &line) {
    Command command = line.command;
    const char *option = line.option;
    const char *argument = line.argument;
    // The dialogue's texts are fixed, whatever the locale: only the other runs speak the
    // user's language.
    if (command != Command::runDialogue) startTranslation();
    // An empty path is no file: a slip, not the default.
    if (command != Command::usageError && line.cardFile != nullptr && line.cardFile[0] == '\0')
        return usageError(nullptr, "");
    const char *cardFile = cardFilePath(line);
    // The birthdays' window: the whole year unless --days says how many days.
    uint64_t days = UINT64_MAX;
    if (line.days != nullptr && command != Command::usageError) {
        if (command != Command::showBirthdays) {
            warnf("%s", _("--days goes with --birthdays; see kamaradi --help"));
            return 2;
        }
        days = positiveNumber(line.days);
        if (days == 0) {
            warnf(_("not a number of days: '%s'; see kamaradi --help"), line.days);
            return 2;
        }
    }
    switch (command) {
    case Command::runDialogue:
        return runDialogue(cardFile);
    case Command::importFile: {
        Failure error;
        ImportResult result = importContacts(cardFile, argument, &error);
        if (result == ImportResult::cardFileFailed) fail(error);
        return result == ImportResult::stored ? 0 : 1;
    }
    case Command::removeContact:
    case Command::editContact:
        if (contactNumber(argument) == 0) {
            warnf(_("not a contact number: '%s'; see kamaradi --help"), argument);
            return 2;
        }
        return runChange(command, contactNumber(argument), cardFile);
    case Command::exportVcards:
        // An empty directory name is no directory: a slip, not the current directory.
        if (argument != nullptr && *argument == '\0') return usageError(option, "");
        return runReadOnly(command, argument, cardFile, days);
    case Command::syncDirectory:
        if (*argument == '\0') return usageError(option, "");
        return runSync(argument, cardFile);
    case Command::showBirthdays:
    case Command::findContacts:
        return runReadOnly(command, argument, cardFile, days);
    case Command::showHelp:
        return show(_(helpText));
    case Command::showVersion:
        return show("kamaradi " KAMARADI_VERSION "\n");
    case Command::usageError:
        break;
    }
    return usageError(line.lacking, line.unexpected);
}

} // namespace

int main(int argc, char **argv) {
    holdStandardDescriptors();
#ifdef SIGXFSZ
    // A file size limit is a failed write like a full disk: reported, not a silent death
    // with the dialogue's last output lost.
    signal(SIGXFSZ, SIG_IGN);
#endif
    return run(parseCommandLine(argc, argv));
}
