/* The benchmark's yardstick: the same card file dialogue written the plain way, with
   stdio and nothing else. It reads one record at a time with fread, prints each contact
   with printf, leaves standard output to stdio's default buffering and flushes only
   the card file, once per contact. Used by bench/run.sh only; not part of the program.

   It is fed the benchmark's own well-formed data only, so it skips what the real
   program guards against (torn records, fields without a terminator, odd input);
   it only makes sure that the end of input ends the run. */

#include <stdio.h>
#include <string.h>

#define TEXT 51
#define RECORD 120

typedef struct {
    unsigned den, mesic, rok;
} datum;

typedef struct {
    char name[TEXT];
    char sname[TEXT];
    datum narozeni;
    unsigned telefon;
} kontakt;

static void put32(unsigned char *to, unsigned value) {
    to[0] = (unsigned char)value;
    to[1] = (unsigned char)(value >> 8);
    to[2] = (unsigned char)(value >> 16);
    to[3] = (unsigned char)(value >> 24);
}

static unsigned get32(const unsigned char *from) {
    return (unsigned)from[0] | (unsigned)from[1] << 8 | (unsigned)from[2] << 16 |
           (unsigned)from[3] << 24;
}

/* Ends the text at its line break, or throws away the rest of an over-long line. */
static void stripNL(char *string) {
    char *lineBreak = strchr(string, '\n');
    int c;
    if (lineBreak != NULL) {
        *lineBreak = '\0';
        return;
    }
    while ((c = getchar()) != '\n' && c != EOF) {
    }
}

static void nactiData(kontakt *kam) {
    printf("Jmeno:");
    if (fgets(kam->name, 50, stdin) == NULL) {
        kam->name[0] = '\0'; /* end of input: as an empty name, so the run ends */
        return;
    }
    stripNL(kam->name);
    if (kam->name[0] == '\0') return;
    printf("Prijmeni:");
    if (fgets(kam->sname, 50, stdin) == NULL) kam->sname[0] = '\0';
    stripNL(kam->sname);
    printf("Datum narozeni (dd-mm-rrrr):");
    scanf("%2u-%2u-%4u", &kam->narozeni.den, &kam->narozeni.mesic, &kam->narozeni.rok);
    getchar();
    printf("Tel:");
    scanf("%u", &kam->telefon);
    getchar();
}

/* The record is built byte by byte: name 51, surname 51, 2 zero bytes, then day, month,
   year and phone as little-endian 32-bit numbers; every byte without meaning is zero. */
static void pridej(kontakt osobu, FILE *kam) {
    unsigned char record[RECORD];
    memset(record, 0, sizeof record);
    memcpy(record, osobu.name, strlen(osobu.name));
    memcpy(record + 51, osobu.sname, strlen(osobu.sname));
    put32(record + 104, osobu.narozeni.den);
    put32(record + 108, osobu.narozeni.mesic);
    put32(record + 112, osobu.narozeni.rok);
    put32(record + 116, osobu.telefon);
    fseek(kam, 0, SEEK_END);
    fwrite(record, RECORD, 1, kam);
}

static int readRecord(FILE *odkud, kontakt *osoba) {
    unsigned char record[RECORD];
    if (fread(record, RECORD, 1, odkud) != 1) return 0;
    memcpy(osoba->name, record, TEXT);
    memcpy(osoba->sname, record + 51, TEXT);
    osoba->narozeni.den = get32(record + 104);
    osoba->narozeni.mesic = get32(record + 108);
    osoba->narozeni.rok = get32(record + 112);
    osoba->telefon = get32(record + 116);
    return 1;
}

static int najdi(kontakt *osoba, const char *jmeno, FILE *kde) {
    rewind(kde);
    while (readRecord(kde, osoba))
        if (strcmp(osoba->sname, jmeno) == 0) return 1;
    return -1;
}

static void vypisKontakt(kontakt osoba) {
    printf("Jmeno: %s %s\nDat. nar:%u. %u. %u\ntel:%u", osoba.name, osoba.sname, osoba.narozeni.den,
           osoba.narozeni.mesic, osoba.narozeni.rok, osoba.telefon);
}

static void vypisKartoteku(FILE *odkud) {
    kontakt kamarad;
    rewind(odkud);
    while (readRecord(odkud, &kamarad)) vypisKontakt(kamarad);
}

int main(void) {
    static kontakt kamarad, hledany;
    static char jmeno[TEXT];
    FILE *file = fopen("kamaradi.dat", "r+b");
    if (file == NULL) file = fopen("kamaradi.dat", "w+b");
    if (file == NULL) {
        perror("kamaradi.dat");
        return 1;
    }

    do {
        nactiData(&kamarad);
        if (kamarad.name[0] != '\0') pridej(kamarad, file);
        fflush(file);
    } while (kamarad.name[0] != '\0');

    printf("Zadejte hledane prijmeni:");
    if (fgets(jmeno, 50, stdin) == NULL)
        jmeno[0] = '\0';
    else
        stripNL(jmeno);
    if (najdi(&hledany, jmeno, file) == 1) {
        printf("Nalezen:\n");
        vypisKontakt(hledany);
    } else {
        printf("Nenalezen.\n");
    }
    vypisKartoteku(file);

    fclose(file);
    return 0;
}
