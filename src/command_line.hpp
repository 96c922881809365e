// The command line: without arguments a run is the dialogue; the options beside it only
// read and never open or create the card file for writing.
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
    syncFolder,
    usageError
};

// What the arguments ask for: one option, with the argument after it for an option that
// takes one. *argument is that argument, or nullptr when there is none (an option whose
// argument may be left out, as --find's, was given alone). For usageError, *unexpected is
// the first argument that is not understood, or nullptr when an option's argument is
// missing.
Command parseCommandLine(int argc, char **argv, const char **unexpected, const char **argument);

// The text that --help writes: what the program does, its card file, where the manual is.
extern const char *const helpText;
