/* Writes the benchmark's data, the same bytes on every run:
     gen CARDS RECORDS KEYS CONTACTS ABSENT
   CARDS: a card file of RECORDS records in the 120-byte layout (name 51, surname 51,
   2 zero bytes, day, month, year and phone as little-endian 32-bit numbers; every
   byte without meaning zero).
   KEYS: the keystrokes of CONTACTS contacts (name, surname, dd-mm-yyyy, phone, one line
   each), then an empty line that ends the entry, then the surname ABSENT, which no
   generated contact has (it must not be one of the surnames below). */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *const firstNames[] = {
    "Jan",    "Petr",     "Pavel",    "Tomas",     "Martin",    "Jiri",      "Josef",
    "Lukas",  "Jakub",    "David",    "Ondrej",    "Michal",    "Vojtech",   "Filip",
    "Adam",   "Matej",    "Karel",    "Frantisek", "Vaclav",    "Zdenek",    "Milan",
    "Eva",    "Jana",     "Marie",    "Hana",      "Lenka",     "Petra",     "Lucie",
    "Tereza", "Katerina", "Veronika", "Alena",     "Martina",   "Barbora",   "Zuzana",
    "Klara",  "Anna",     "Eliska",   "Adela",     "Kristyna",  "Bohumila",  "Radka",
    "Jo",     "Ema",      "Ctirad",   "Svatopluk", "Bretislav", "Drahomira", "Ludmila",
};

static const char *const surnames[] = {
    "Novak",       "Svoboda",  "Novotny",  "Dvorak",    "Cerny",   "Prochazka", "Kucera",
    "Vesely",      "Horak",    "Nemec",    "Pokorny",   "Marek",   "Pospisil",  "Hajek",
    "Jelinek",     "Kral",     "Ruzicka",  "Benes",     "Fiala",   "Sedlacek",  "Dolezal",
    "Zeman",       "Kolar",    "Navratil", "Cermak",    "Vanek",   "Urban",     "Blazek",
    "Kriz",        "Kovar",    "Novakova", "Svobodova", "Novotna", "Dvorakova", "Cerna",
    "Prochazkova", "Kucerova", "Vesela",   "Horakova",  "Nemcova", "Pokorna",   "Markova",
    "Bartos",      "Vlcek",    "Polak",    "Musil",     "Simek",   "Konecny",   "Malek",
    "Stastny",     "Holub",    "Cech",     "Stepanek",  "Kadlec",  "Dostal",    "Sykora",
    "Vavra",       "Soukup",   "Moravec",  "Tichy",     "Ng",      "Li",        "Vondrackova",
};

#define COUNT(a) (sizeof(a) / sizeof(a)[0])

static unsigned long long state = 0x9E3779B97F4A7C15ull;

static unsigned next(unsigned bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (unsigned)((state >> 11) % bound);
}

/* Appends `word` to `text` (after a `glue` character if it is not empty), when the
   whole still fits in the 49 characters that a line read keeps. */
static void append(char *text, const char *word, char glue) {
    size_t length = strlen(text);
    size_t extra = strlen(word) + (length > 0);
    if (length + extra > 49) return;
    if (length > 0) text[length++] = glue;
    strcpy(text + length, word);
}

typedef struct {
    char name[51];
    char sname[51];
    unsigned den, mesic, rok, telefon;
} contact;

/* Mostly one name and one surname; some double names, double-barrelled surnames and,
   rarely, texts filled up to the 49 characters that the program keeps. */
static void makeContact(contact *c) {
    unsigned shape = next(1000);
    c->name[0] = c->sname[0] = '\0';
    append(c->name, firstNames[next(COUNT(firstNames))], ' ');
    if (shape < 120) append(c->name, firstNames[next(COUNT(firstNames))], ' ');
    append(c->sname, surnames[next(COUNT(surnames))], '-');
    if (shape >= 900) append(c->sname, surnames[next(COUNT(surnames))], '-');
    if (shape < 5) {
        for (int i = 0; i < 12; i++) append(c->name, firstNames[next(COUNT(firstNames))], ' ');
        for (int i = 0; i < 12; i++) append(c->sname, surnames[next(COUNT(surnames))], '-');
    }
    c->den = 1 + next(31);
    c->mesic = 1 + next(12);
    c->rok = 1920 + next(100);
    c->telefon = shape % 50 == 7 ? next(100000) : 600000000 + next(200000000);
    if (shape == 999) c->telefon = 4294967295u;
}

static void put32(unsigned char *to, unsigned value) {
    to[0] = (unsigned char)value;
    to[1] = (unsigned char)(value >> 8);
    to[2] = (unsigned char)(value >> 16);
    to[3] = (unsigned char)(value >> 24);
}

static FILE *create(const char *path) {
    FILE *file = fopen(path, "wb");
    if (file == NULL) {
        perror(path);
        exit(1);
    }
    return file;
}

static void finish(FILE *file, const char *path) {
    if (ferror(file) || fclose(file) != 0) {
        perror(path);
        exit(1);
    }
}

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s CARDS RECORDS KEYS CONTACTS ABSENT\n", argv[0]);
        return 2;
    }
    const char *absent = argv[5];
    /* Generated surnames are single ones from the list or joined with '-'. */
    int clash = strchr(absent, '-') != NULL;
    for (size_t i = 0; i < COUNT(surnames); i++) clash |= strcmp(absent, surnames[i]) == 0;
    if (clash) {
        fprintf(stderr, "%s: the absent surname must not be one that is generated\n", argv[0]);
        return 2;
    }

    contact c;
    FILE *cards = create(argv[1]);
    long records = atol(argv[2]);
    for (long i = 0; i < records; i++) {
        unsigned char record[120];
        makeContact(&c);
        memset(record, 0, sizeof record);
        memcpy(record, c.name, strlen(c.name));
        memcpy(record + 51, c.sname, strlen(c.sname));
        put32(record + 104, c.den);
        put32(record + 108, c.mesic);
        put32(record + 112, c.rok);
        put32(record + 116, c.telefon);
        fwrite(record, sizeof record, 1, cards);
    }
    finish(cards, argv[1]);

    FILE *keys = create(argv[3]);
    long contacts = atol(argv[4]);
    for (long i = 0; i < contacts; i++) {
        makeContact(&c);
        fprintf(keys, "%s\n%s\n%02u-%02u-%04u\n%u\n", c.name, c.sname, c.den, c.mesic, c.rok,
                c.telefon);
    }
    fprintf(keys, "\n%s\n", absent);
    finish(keys, argv[3]);
    return 0;
}
