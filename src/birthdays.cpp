#include "birthdays.hpp"

#include "calendar.hpp"
#include "card_file.hpp"
#include "console.hpp"

#include <cerrno>
#include <cstring>

namespace {

constexpr int daysOfYear = 366;

// Contacts waiting to be written in birthday order: 4 MiB, so that a card file of up to
// some 35,000 of them takes one pass to count them and one to order them.
constexpr size_t heldLimit = (4u << 20) / sizeof(kontakt);
kontakt held[heldLimit];

// How many days after `today` the birthday of `contact` comes, or -1 without a real date.
int daysAfter(const kontakt &contact, int today) {
    if (!isRealDate(contact.narozeni)) return -1;
    int day = dayOfYear(contact.narozeni.mesic, contact.narozeni.den);
    return (day - today + daysOfYear) % daysOfYear;
}

// Counts the whole records, and the contacts of each day after today. False on a read
// error.
bool countContacts(ReadingPass *pass, int fd, int today, size_t *records, size_t *perDay) {
    kontakt contact;
    startPass(pass, fd);
    *records = 0;
    while (readRecord(pass, &contact)) {
        ++*records;
        int day = daysAfter(contact, today);
        if (day >= 0) perDay[day]++;
    }
    errno = pass->error;
    return pass->error == 0;
}

// Writes the contacts of the days [first, last) after today among the first `records`
// records. A single day's come in file order as they are read; those of several days are
// held, each day in its own slots, and written in day order after the pass.
bool writeDays(ReadingPass *pass, int fd, int today, size_t records, const size_t *perDay,
               int first, int last) {
    size_t start[daysOfYear], fill[daysOfYear];
    size_t total = 0;
    for (int day = first; day < last; day++) {
        start[day] = fill[day] = total;
        total += perDay[day];
    }
    bool holding = last - first > 1;

    kontakt contact;
    startPass(pass, fd);
    for (size_t read = 0; read < records && readRecord(pass, &contact); read++) {
        int day = daysAfter(contact, today);
        if (day < first || day >= last) continue;
        if (!holding)
            writeBirthday(contact);
        else if (fill[day] < start[day] + perDay[day]) // the records counted never change
            held[fill[day]++] = contact;
    }
    if (pass->error != 0) {
        errno = pass->error;
        return false;
    }
    for (int day = first; holding && day < last; day++)
        for (size_t i = start[day]; i < fill[day]; i++) writeBirthday(held[i]);
    return true;
}

} // namespace

bool listBirthdays(int fd, int today) {
    // The passes' own state; static, as the program allocates nothing on its paths.
    static ReadingPass pass;
    size_t perDay[daysOfYear] = {};
    size_t records = 0;
    if (!countContacts(&pass, fd, today, &records, perDay)) return false;
    for (int first = 0; first < daysOfYear;) {
        if (perDay[first] == 0) {
            first++;
            continue;
        }
        // As many days as the buffer holds; a day with more contacts alone, unheld.
        int last = first + 1;
        size_t total = perDay[first];
        while (last < daysOfYear && total + perDay[last] <= heldLimit) total += perDay[last++];
        if (!writeDays(&pass, fd, today, records, perDay, first, last)) return false;
        first = last;
    }
    return true;
}
