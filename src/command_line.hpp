// The command line: without arguments a run is the dialogue; the options beside it only
// read and never open or create the card file.
#pragma once

enum Command { runDialogue, showHelp, showVersion, exportVcards, showBirthdays, usageError };

// What the arguments ask for. For usageError, *unexpected is the first argument that is
// not understood.
Command parseCommandLine(int argc, char **argv, const char **unexpected);

// The text that --help writes: what the program does, its card file, where the manual is.
extern const char *const helpText;
