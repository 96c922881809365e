#include "read_only.hpp"

#include "birthdays.hpp"
#include "calendar.hpp"
#include "card_file.hpp"
#include "find.hpp"
#include "questions.hpp"
#include "report.hpp"
#include "sync_state.hpp"
#include "translation.hpp"
#include "vcard.hpp"
#include "vdir.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the birthdays and the export of a large card file are sorted out: $TMPDIR, as
// for other programs that need room for a while, else /tmp. Not beside the card file,
// whose directory may be one that the user may only read.
const char *temporaryDirectory() {
    const char *directory = getenv("TMPDIR");
    return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

// Whether `directory` is one that --sync keeps: it holds the sync's state, whatever that
// is (a file, or a link to one). A directory that cannot be opened is no such directory;
// the export reports it.
bool keptBySync(const char *directory) {
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat mark;
    bool kept = fstatat(fd, syncStateName, &mark, AT_SYMLINK_NOFOLLOW) == 0;
    close(fd);
    return kept;
}

} // namespace

int runReadOnly(Command command, const char *argument, const char *cardFile, uint64_t days) {
    // An export would write the card file's contacts over changes from the other side
    // that only --sync knows about, and bring back the files it removed.
    if (command == Command::exportVcards && argument != nullptr && keptBySync(argument)) {
        warnf(_("%s: kept in step by --sync (an export would undo the other side's changes); "
                "use kamaradi --sync %s"),
              argument, argument);
        return 2;
    }
    startConsole();
    int fd = -1;
    Failure failure;
    if (!openCardFileToRead(cardFile, &fd, &failure)) fail(failure);
    bool read;
    bool listed = true; // what --find found; the other readers list whatever there is
    if (command == Command::exportVcards && argument != nullptr) {
        read = exportToDirectory(fd, cardFile, argument, &failure);
    } else if (command == Command::exportVcards) {
        read = writeVcards(fd, cardFile, temporaryDirectory(), &failure);
    } else if (command == Command::findContacts) {
        read = listMatches(fd, cardFile, argument, &listed, &failure);
    } else {
        time_t now = time(nullptr);
        tm local;
        if (localtime_r(&now, &local) == nullptr) fail(systemFailure(_("the local date"), errno));
        BirthdayWindow window = {static_cast<uint32_t>(local.tm_year + 1900),
                                 static_cast<uint32_t>(local.tm_mon + 1),
                                 static_cast<uint32_t>(local.tm_mday), days};
        read = listBirthdays(fd, cardFile, window, temporaryDirectory(), &failure);
    }
    if (!read) fail(failure);
    close(fd);
    int status = finishOutput();
    // As grep does, --find tells by its status whether it found anything.
    return listed ? status : 1;
}
