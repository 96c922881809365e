#include "command_line.hpp"

#include <cstring>

const char *const helpText =
    "Usage: kamaradi [--export | --birthdays | --help | --version]\n"
    "\n"
    "Keeps a card file of friends: first name, surname, date of birth and phone\n"
    "number. Without arguments, runs one dialogue in Czech: enter contacts until an\n"
    "empty first name, give a surname to look up, then see every contact.\n"
    "\n"
    "At a terminal each answer is checked, and asked again when it does not fit:\n"
    "a date as 3-5-1990, 3.5.1990, 3. 5. 1990 or 1990-05-03, or empty; a phone\n"
    "number of digits, with spaces or dashes between them and an optional +420,\n"
    "or empty. Answers from a pipe or a file are read as they always were.\n"
    "\n"
    "The card file is kamaradi.dat in the current folder; the dialogue creates it\n"
    "there when it is missing. The options only read it:\n"
    "\n"
    "  --export     write every contact as a vCard 4.0, for an address book\n"
    "  --birthdays  list the contacts by their next birthday, from today on\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "The manual: man kamaradi (in the sources: man -l doc/kamaradi.1)\n";

Command parseCommandLine(int argc, char **argv, const char **unexpected) {
    if (argc <= 1) return runDialogue;
    Command asked = usageError;
    if (strcmp(argv[1], "--help") == 0) asked = showHelp;
    if (strcmp(argv[1], "--version") == 0) asked = showVersion;
    if (strcmp(argv[1], "--export") == 0) asked = exportVcards;
    if (strcmp(argv[1], "--birthdays") == 0) asked = showBirthdays;
    // One option at a time: anything after it is not understood either.
    int wrong = asked == usageError ? 1 : 2;
    if (wrong < argc) {
        *unexpected = argv[wrong];
        return usageError;
    }
    return asked;
}
