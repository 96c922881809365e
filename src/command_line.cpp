/*
 * Turns the words of argv into one CommandLine in a single pass from left to right, and holds the
 * text of --help. Each word is first tried as a modifier (-f, --file, --days), which fills a slot
 * of its own and leaves the command alone, then looked up in the options table, which gives the
 * command and says whether it takes the word after it. The first word that fits neither, or a
 * value that is missing, ends the pass with usageError. Values are kept as pointers into argv,
 * unread; positiveNumber turns such a text into a count, 0 standing for a refused one.
 */
#include "command_line.hpp"

#include "translation.hpp"

#include <cstring>

// The option names here are written apart from the options table and modifierValue, so a new or
// changed option has to be put in both places. The header's extern declaration gives this const
// pointer external linkage; without it the name would be local to this file.
const char *const helpText =
    N_("Usage: kamaradi [-f CARDS] [--export [DIR] | --birthdays [--days N] |\n"
       "                 --find [TEXT] | --remove N | --edit N | --import FILE |\n"
       "                 --sync DIR | -h | --help | --version]\n"
       "\n"
       "Keeps a card file of friends: first name, surname, date of birth and phone\n"
       "number. Without arguments, runs one dialogue in Czech: enter contacts until an\n"
       "empty first name, give a surname to look up, then see every contact.\n"
       "\n"
       "At a terminal each answer is checked, and asked again when it does not fit:\n"
       "a date as 3-5-1990, 3.5.1990, 3. 5. 1990 or 1990-05-03, or empty; a phone\n"
       "number of digits, with spaces or dashes between them and an optional +420,\n"
       "or empty; what was typed ahead of a rejected answer is thrown away. Answers\n"
       "are edited as in a shell (arrows, Home, End, Ctrl-U, Ctrl-W; Up and Down for\n"
       "the answers given before), and the surname sought is found in any case, with\n"
       "or without diacritics. Answers from a pipe or a file are read as they always\n"
       "were, and the surname sought is compared exactly.\n"
       "\n"
       "The card file is kamaradi.dat in the current directory, or the file that\n"
       "-f names, or else the environment variable KAMARADI_FILE; the dialogue creates\n"
       "it when it is missing (its directory must exist).\n"
       "\n"
       "  -f, --file CARDS  keep the card file CARDS, before or after the option\n"
       "\n"
       "These options only read it:\n"
       "\n"
       "  --export       write every contact as a vCard 4.0, for an address book\n"
       "  --export DIR   keep DIR a directory of vCards, one file per contact, for khard\n"
       "                 and vdirsyncer; only changed files are written\n"
       "  --birthdays    list the contacts by their next birthday, from today on:\n"
       "                 when (today, tomorrow, in N days), the date, the age turned\n"
       "  --days N       with --birthdays: only those of the next N days, today's too\n"
       "  --find [TEXT]  list the contacts whose first name, surname or whole name\n"
       "                 contains TEXT, in any case, with or without diacritics, or\n"
       "                 whose phone has the digits of TEXT (without TEXT, all of\n"
       "                 them), one line each; the status is 1 when none is listed\n"
       "\n"
       "These change contact N (its number from --find), asking first, and keep the\n"
       "card file as it was beside it, in kamaradi.dat~ (CARDS~):\n"
       "\n"
       "  --remove N     show contact N and remove it when the answer is a or ano\n"
       "                 (at a terminal also y or yes; a slip is asked again)\n"
       "  --edit N       ask for each field of contact N again; Enter keeps a value,\n"
       "                 - clears the surname, the date of birth or the phone\n"
       "\n"
       "This one adds contacts, as the dialogue does:\n"
       "\n"
       "  --import FILE  add the contacts of the vCards in FILE (- for standard input,\n"
       "                 or a directory of .vcf files) that the card file does not hold\n"
       "\n"
       "This one changes both the card file and DIR:\n"
       "\n"
       "  --sync DIR     keep the card file and DIR, a directory of vCards (as for\n"
       "                 --export DIR), in step both ways: additions, changes and\n"
       "                 removals on either side go to the other\n"
       "\n"
       "  -h, --help     show this help and exit\n"
       "  --version      show the version and exit\n"
       "\n"
       "The manual: man kamaradi (in the sources: man -l doc/kamaradi.1)\n");

namespace {

// What an option takes after it: nothing, an argument that may be left out, or one that
// must be there.
enum class Takes { nothingAfter, optionalArgument, requiredArgument };

struct Option {
    // Compared whole, so neither a shortened name nor the form --find=TEXT matches.
    const char *name;
    Command command;
    Takes takes;
};

// Each name stands once: the lookup does not stop at a match, so a later row of the same name
// would win.
const Option options[] = {
    {"--help", Command::showHelp, Takes::nothingAfter},
    {"--version", Command::showVersion, Takes::nothingAfter},
    {"--export", Command::exportVcards, Takes::optionalArgument},
    {"--birthdays", Command::showBirthdays, Takes::nothingAfter},
    {"--find", Command::findContacts, Takes::optionalArgument},
    {"--remove", Command::removeContact, Takes::requiredArgument},
    {"--edit", Command::editContact, Takes::requiredArgument},
    {"--import", Command::importFile, Takes::requiredArgument},
    {"--sync", Command::syncDirectory, Takes::requiredArgument},
    {"-h", Command::showHelp, Takes::nothingAfter},
};

// Where the value of `word` goes when it is an option that may come before or after the
// command's option (-f or --file, which name the card file; --days, the birthdays'
// window); nullptr when it is none.
const char **modifierValue(CommandLine *line, const char *word) {
    // Both spellings share one slot, so "-f A --file B" is the same modifier given twice. The
    // slot's address lets the caller see whether it is filled and then fill it.
    if (strcmp(word, "-f") == 0 || strcmp(word, "--file") == 0) return &line->cardFile;
    if (strcmp(word, "--days") == 0) return &line->days;
    return nullptr;
}

} // namespace

CommandLine parseCommandLine(int argc, char **argv) {
    // The dialogue stays the command until an option replaces it, so no arguments, or only -f
    // FILE, leave runDialogue. Null means not given; an empty string given as a value is not null
    // and counts as given.
    CommandLine line = {Command::runDialogue, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const Option *asked = nullptr;
    for (int next = 1; next < argc;) {
        const char *word = argv[next++];
        const char **value = modifierValue(&line, word);
        // When the slot is already filled, the word falls through to the lookup; no row there has
        // its name, so a second -f ends up as unexpected.
        if (value != nullptr && *value == nullptr) {
            // Only the end of the arguments makes a value missing: in "-f --find" the card file is
            // named "--find".
            if (next == argc) {
                line.lacking = word;
                line.command = Command::usageError;
                return line;
            }
            *value = argv[next++];
            continue;
        }
        // One option at a time, and each of the others once: anything more is not
        // understood.
        const Option *named = nullptr;
        if (asked == nullptr)
            for (const Option &option : options)
                if (strcmp(word, option.name) == 0) named = &option;
        if (named == nullptr) {
            line.unexpected = word;
            line.command = Command::usageError;
            return line;
        }
        asked = named;
        line.option = word;
        line.command = named->command;
        // A blank line to point into, as only the word's being a modifier matters here, not
        // whether its slot is filled: in "-f A --find -f B" the second -f is not sought as text,
        // and the next round reports it.
        CommandLine ignored = {};
        // For "--find -f F", argc is 4 and next is 2, so a word follows -f and it is left for the
        // next round; for "--find -f", argc is 3 and -f becomes the argument.
        bool modifierNext = next + 1 < argc && modifierValue(&ignored, argv[next]) != nullptr;
        if (next < argc && named->takes != Takes::nothingAfter && !modifierNext)
            line.argument = argv[next++];
        // Reached not only at the end of the arguments: in "--remove -f F" the modifier was left
        // alone, so --remove is the option that lacks its value.
        if (named->takes == Takes::requiredArgument && line.argument == nullptr) {
            line.lacking = word;
            line.command = Command::usageError;
            return line;
        }
    }
    return line;
}

uint64_t positiveNumber(const char *argument) {
    uint64_t number = 0;
    if (*argument == '\0') return 0;
    for (const char *at = argument; *at != '\0'; at++) {
        // A sign or a space is refused like any other character, so "+5" gives 0; leading zeros
        // pass, and "007" gives 7.
        if (*at < '0' || *at > '9') return 0;
        uint64_t digit = static_cast<uint64_t>(*at - '0');
        // Tested before multiplying, as unsigned arithmetic would wrap silently. With number at
        // 1844674407370955161, a digit 5 passes and gives UINT64_MAX exactly, while for a digit 6
        // the bound drops to 1844674407370955160 and the text is refused.
        if (number > (UINT64_MAX - digit) / 10) return 0;
        number = number * 10 + digit;
    }
    return number;
}
