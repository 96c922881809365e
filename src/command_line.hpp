// The command line: without a command's option a run is the dialogue; -f FILE names the
// card file for any of them.
#pragma once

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
// an option that takes one, and at most one -f FILE (or --file FILE) before or after it.
struct CommandLine {
    Command command;
    const char *option;     // the command's option as given, or nullptr for the dialogue
    const char *argument;   // its argument, or nullptr when there is none (an option whose
                            // argument may be left out, as --find's, was given alone)
    const char *cardFile;   // the value of -f or --file, or nullptr when not given
    const char *unexpected; // for usageError: the first argument that is not understood,
                            // or nullptr when an option's value is missing
    const char *lacking;    // for usageError without `unexpected`: the option whose value
                            // is missing
};

// The word after an option that takes an argument is that argument, whatever it looks
// like, so that any text can be sought; only -f or --file followed by another word is
// the file option instead ("--find -f F" lists all of F; "--find -f" seeks "-f").
CommandLine parseCommandLine(int argc, char **argv);

// The text that --help writes: what the program does, its card file, where the manual is.
extern const char *const helpText;
