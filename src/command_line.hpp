// The command line: without a command's option a run is the dialogue; -f FILE names the
// card file for any of them.
#pragma once

#include <cstdint>

enum class Command {
    runDialogue,
    showHelp,
    showVersion,
    exportVcards,
    showBirthdays,
    findContacts,
    removeContact,
    editContact,
    importFile,
    syncDirectory,
    usageError
};

// What the arguments ask for: at most one command's option, with the argument after it for
// an option that takes one, and at most one -f FILE (or --file FILE) and one --days N,
// each before or after it.
struct CommandLine {
    Command command;
    const char *option;     // the command's option as given, or nullptr for the dialogue
    const char *argument;   // its argument, or nullptr when there is none (an option whose
                            // argument may be left out, as --find's, was given alone)
    const char *cardFile;   // the value of -f or --file, or nullptr when not given
    const char *days;       // the value of --days, or nullptr when not given
    const char *unexpected; // for usageError: the first argument that is not understood,
                            // or nullptr when an option's value is missing
    const char *lacking;    // for usageError without `unexpected`: the option whose value
                            // is missing
};

// The word after an option that takes an argument is that argument, whatever it looks
// like, so that any text can be sought; only -f, --file or --days followed by another
// word is that option instead ("--find -f F" lists all of F; "--find -f" seeks "-f").
CommandLine parseCommandLine(int argc, char **argv);

// A count the command line gives, from 1, in plain decimal digits; 0 when it is none
// (empty, another character, 0 itself, or past 64 bits).
uint64_t positiveNumber(const char *argument);

// The text that --help writes: what the program does, its card file, where the manual is.
extern const char *const helpText;
