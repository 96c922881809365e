# The Czech catalog without diacritics, for locales whose charset is not UTF-8: each
# letter with a diacritic as the letter without it.
s/á/a/g; s/č/c/g; s/ď/d/g; s/é/e/g; s/ě/e/g; s/í/i/g; s/ň/n/g; s/ó/o/g
s/ř/r/g; s/š/s/g; s/ť/t/g; s/ú/u/g; s/ů/u/g; s/ý/y/g; s/ž/z/g
s/Á/A/g; s/Č/C/g; s/Ď/D/g; s/É/E/g; s/Ě/E/g; s/Í/I/g; s/Ň/N/g; s/Ó/O/g
s/Ř/R/g; s/Š/S/g; s/Ť/T/g; s/Ú/U/g; s/Ů/U/g; s/Ý/Y/g; s/Ž/Z/g
