// The program's own messages in the user's language, through GNU gettext: the help, the
// usage errors, the failures, the notes and counts of --import and --sync, and the words
// of --birthdays. The dialogue and the questions of --edit and --remove keep their fixed
// Czech texts and never come here.
#pragma once

#include <libintl.h>

// A message, in the user's language once startTranslation has run.
#define _(text) gettext(text)
// A message marked for the catalog where it is written, translated where it is used.
#define N_(text) text

// Takes the language of messages from the environment (LC_ALL, LC_MESSAGES, LANG) and
// finds the catalog: in $KAMARADI_LOCALEDIR when it is set and not empty, else in the
// directory the program was installed with. In a locale whose character set is UTF-8
// the messages have their diacritics; in any other they have none, so that they show
// whatever the terminal's character set. The character type stays the C locale's, so
// that nothing else the program does changes with the locale.
void startTranslation();
