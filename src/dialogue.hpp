// The dialogue, a run without arguments: contacts entered until an empty first name, each
// made safe in the card file before any later output is seen; then a surname looked up
// and the whole card file listed.
#pragma once

// Runs the dialogue on the console and the card file at `cardFile`, created when
// missing. Returns the run's exit status; a failure to store or to read the card
// file ends the run with status 1 after the output that was safe to show.
int runDialogue(const char *cardFile);
