#include "translation.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

#ifndef KAMARADI_LOCALEDIR
#define KAMARADI_LOCALEDIR "/usr/local/share/locale"
#endif

void startTranslation() {
    if (setlocale(LC_MESSAGES, "") == nullptr) return;
    // The user's character set, asked of the locale and then put back.
    static char codeset[64] = "ANSI_X3.4-1968";
    if (setlocale(LC_CTYPE, "") != nullptr) {
        const char *named = nl_langinfo(CODESET);
        if (named != nullptr && strlen(named) < sizeof codeset) strcpy(codeset, named);
    }
    setlocale(LC_CTYPE, "C");
    bool utf8 = strcmp(codeset, "UTF-8") == 0;
    const char *directory = getenv("KAMARADI_LOCALEDIR");
    if (directory == nullptr || directory[0] == '\0') directory = KAMARADI_LOCALEDIR;
    // The catalog without diacritics is a domain of its own, made from the same one.
    const char *domain = utf8 ? "kamaradi" : "kamaradi-ascii";
    bindtextdomain(domain, directory);
    bind_textdomain_codeset(domain, "UTF-8");
    textdomain(domain);
    // The system's own reasons (strerror) in the user's character set, not the C
    // locale's, which has no letters beyond ASCII.
    bind_textdomain_codeset("libc", codeset);
}
