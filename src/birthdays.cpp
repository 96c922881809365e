#include "birthdays.hpp"
#include "translation.hpp"

#include "calendar.hpp"
#include "contact_format.hpp"
#include "full_io.hpp"
#include "output.hpp"
#include "reading_pass.hpp"
#include "temporary_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int daysOfYear = 366;

// The words that say when a birthday is, padded, and the two spaces after them: the
// words at most whenWordsLimit bytes and the padding within the rest.
constexpr size_t whenLimit = 96;
constexpr size_t whenWordsLimit = 40;

// A large output goes through the temporary file not as its lines but as each contact's
// entry: the two bytes of the year (little-endian, below 10000 as a birthday's), the
// bytes of the lengths of the first name and the surname, then the two texts. The day's
// words, the date and the age, the same for many lines, are put in only as the output is
// written (the day and month are those of the day's place), so that the file takes some
// half of the lines' bytes, and its writes half as many.
constexpr size_t entryHead = 4;
constexpr size_t entryLimit = entryHead + 2 * textSize;

// The entries of each day gather in a buffer of the day's own and go to the day's region
// of the temporary file once it holds 1 KiB: 366 buffers of 1 KiB and room for one more
// entry, 404 KiB in all, so that memory stays below 1 MiB above the program's start.
// The writes, one each 1 KiB of entries, cost the most beside the two readings of
// the card file: larger buffers would make them fewer, but only with memory that is not
// there. An output whose lines fit in all of them together is laid out there whole
// instead, and needs no file.
constexpr size_t dayBufferSize = 1024;
constexpr size_t dayBufferRoom = dayBufferSize + entryLimit;
char buffers[daysOfYear * dayBufferRoom];
static_assert(sizeof buffers >= whenLimit + birthdayLimit, "room for a line in memory");

// The entries are read back from the temporary file into the start of `buffers`, this
// much at a time: each read is turned into lines before the next. The room after it, for
// the whole-field copies out of the last entry.
constexpr size_t readBackSize = 64 * 1024;
static_assert(sizeof buffers >= readBackSize + entryLimit, "room past the entries read");

// One day of the output, the days counted from today.
struct Day {
    uint64_t counted; // the bytes of its lines, or of its entries in a temporary file, as
                      // the counting pass found them
    uint64_t entries; // the bytes of its entries, as the counting pass found them
    uint64_t placed;  // the bytes of those placed so far, in the buffer or the file
    off_t start;      // where they begin in memory or in the file
    size_t held;      // the bytes at the end of `placed` still in its buffer
};

// Where the output is laid out: in `buffers` as a whole, or through each day's buffer in
// the temporary file.
struct Layout {
    Day days[daysOfYear];
    int temporary; // the temporary file, or -1 for an output laid out in memory
};

// The days of the year in the order listed, from today: each day of the year (as
// dayOfYear counts it) as a place from 0, whether it is listed, the year its birthdays
// fall in, and the start of its lines, the words that say when.
struct Days {
    int start;                   // the day of the year at place 0
    int placeOf[daysOfYear];     // each day of the year's place; -1 when not listed
    uint32_t yearAt[daysOfYear]; // the year of the birthdays at each place
    uint32_t monthAt[daysOfYear], dayAt[daysOfYear]; // and their day, as recorded
    char whenAt[daysOfYear][whenLimit];
    size_t whenLength[daysOfYear];
};

// The place of the birthday of `record`, a whole record in the on-disk layout, in the
// order listed, or -1 when its date is no birthday (neither a real date nor a day and
// month without a year) or its day is not listed.
int placeOf(const Days &days, const unsigned char *record) {
    datum date = {getLittleEndian(record + denAt), getLittleEndian(record + mesicAt),
                  getLittleEndian(record + rokAt)};
    if (!isBirthday(date)) return -1;
    return days.placeOf[dayOfYear(date.mesic, date.den)];
}

// The length of the line of `record` at `place`.
size_t lineLength(const Days &days, int place, const unsigned char *record) {
    return days.whenLength[place] + birthdayLength(record);
}

// The length of the entry of `record`.
size_t entryLength(const unsigned char *record) {
    return entryHead + textLength(reinterpret_cast<const char *>(record + nameAt)) +
           textLength(reinterpret_cast<const char *>(record + snameAt));
}

// Writes the entry of `record`, a birthday, at `to`, which has room for entryLimit bytes,
// all of which it may write over; returns its end. Each text is copied as a whole field,
// which is cheaper than a copy of a length known only when it runs.
unsigned char *putEntry(unsigned char *to, const unsigned char *record) {
    size_t nameLength = textLength(reinterpret_cast<const char *>(record + nameAt));
    size_t snameLength = textLength(reinterpret_cast<const char *>(record + snameAt));
    uint32_t year = getLittleEndian(record + rokAt); // below 10000: a birthday's
    to[0] = static_cast<unsigned char>(year);
    to[1] = static_cast<unsigned char>(year >> 8);
    to[2] = static_cast<unsigned char>(nameLength);
    to[3] = static_cast<unsigned char>(snameLength);
    memcpy(to + entryHead, record + nameAt, textSize);
    memcpy(to + entryHead + nameLength, record + snameAt, textSize);
    return to + entryHead + nameLength + snameLength;
}

// Makes `record` a record in the on-disk layout with the fields of `entry` that a line
// shows but the day and month, and its other bytes as they were; returns the entry's
// length. Reads entryLimit
// bytes from `entry`, whatever its length: each text is copied as a whole field.
size_t recordOf(const unsigned char *entry, unsigned char *record) {
    size_t nameLength = entry[2], snameLength = entry[3];
    record[rokAt] = entry[0];
    record[rokAt + 1] = entry[1];
    memcpy(record + nameAt, entry + entryHead, textSize);
    if (nameLength < textSize) record[nameAt + nameLength] = 0;
    memcpy(record + snameAt, entry + entryHead + nameLength, textSize);
    if (snameLength < textSize) record[snameAt + snameLength] = 0;
    return entryHead + nameLength + snameLength;
}

// Writes the line of `record` at `place` at `to`; returns its end.
char *putLine(const Days &days, int place, char *to, const unsigned char *record) {
    // Words and padding of up to 32 bytes, as those of every language known, in one copy
    // of 32: fewer stores than the whole room's.
    size_t length = days.whenLength[place];
    memcpy(to, days.whenAt[place], length <= 32 ? 32 : whenLimit);
    return putBirthday(to + length, record, days.yearAt[place]);
}

// Counts the whole records, the bytes of the entries of each day after today, and those
// of its lines, measured without writing them, as long as the lines so far fit in memory:
// past that, they go through the temporary file as entries. False, with errno set, on a
// read error.
bool countLines(ReadingPass *pass, int fd, const Days &order, uint64_t *records, Day *days,
                uint64_t *lineBytes) {
    startPass(pass, fd);
    *records = 0;
    *lineBytes = 0;
    size_t count = 0;
    while (const unsigned char *record = nextRecords(pass, &count)) {
        *records += count;
        for (; count > 0; count--, record += recordSize) {
            int day = placeOf(order, record);
            if (day < 0) continue;
            days[day].entries += entryLength(record);
            if (*lineBytes > sizeof buffers) continue;
            size_t length = lineLength(order, day, record);
            days[day].counted += length;
            *lineBytes += length;
        }
    }
    errno = pass->error;
    return pass->error == 0;
}

// Puts what the buffer of day `index` holds in its place in the temporary file.
bool flushDay(Layout *layout, int index) {
    Day *day = &layout->days[index];
    off_t at = day->start + static_cast<off_t>(day->placed - day->held);
    if (!writeAllAt(layout->temporary, buffers + index * dayBufferRoom, day->held, at, nullptr))
        return false;
    day->held = 0;
    return true;
}

// Places the line of `record` after the lines of day `index` placed before it, or in the
// temporary file its entry after the entries. One that does not fit in what the counting
// pass found is left out whole: its record changed in between, and none may spill into
// the next day. False, with errno set, when the temporary file could not be written.
bool placeLine(Layout *layout, const Days &order, int index, const unsigned char *record) {
    Day *day = &layout->days[index];
    if (layout->temporary < 0) {
        // Not written in place: the bytes past the line's end that its writing may cover
        // can be the next day's lines.
        char line[whenLimit + birthdayLimit];
        size_t length = static_cast<size_t>(putLine(order, index, line, record) - line);
        if (day->placed + length > day->counted) return true;
        memcpy(buffers + day->start + day->placed, line, length);
        day->placed += length;
        return true;
    }
    // Written in place: the buffer has room for an entry past its flushing size.
    unsigned char *at =
        reinterpret_cast<unsigned char *>(buffers + index * dayBufferRoom) + day->held;
    size_t length = static_cast<size_t>(putEntry(at, record) - at);
    if (day->placed + length > day->counted) return true;
    day->held += length;
    day->placed += length;
    return day->held < dayBufferSize || flushDay(layout, index);
}

// Places the lines of the first `records` records, each after the lines of its day before
// it, and puts what the buffers still hold in the temporary file. Sets *readFailed and
// errno when the card file could not be read, errno alone when the temporary file could
// not be written; true when every line is in its place.
bool placeLines(ReadingPass *pass, int fd, const Days &order, uint64_t records, Layout *layout,
                bool *readFailed) {
    startPass(pass, fd);
    *readFailed = false;
    size_t count = 0;
    // No read past the records counted: those appended meanwhile are not listed.
    for (uint64_t left = records; left > 0;) {
        const unsigned char *record = nextRecords(pass, &count);
        if (record == nullptr) break;
        if (count > left) count = static_cast<size_t>(left);
        left -= count;
        for (; count > 0; count--, record += recordSize) {
            int day = placeOf(order, record);
            if (day >= 0 && !placeLine(layout, order, day, record)) return false;
        }
    }
    if (pass->error != 0) {
        *readFailed = true;
        errno = pass->error;
        return false;
    }
    for (int day = 0; layout->temporary >= 0 && day < daysOfYear; day++)
        if (layout->days[day].held > 0 && !flushDay(layout, day)) return false;
    return true;
}

// Writes the bytes [from, to) of the lines laid out in memory to standard output.
void writeOut(off_t from, off_t to) {
    putOutput(buffers + from, static_cast<size_t>(to - from));
}

// Writes the lines of the entries of day `place` in the temporary file, read back from it
// as far as `runEnd` at most: the end of the entries placed that follow one another
// without a gap. `window` holds the bytes of the file read last, from `*windowStart` on,
// `*windowLength` of them. False, with errno set, when the file could not be read.
bool writeEntries(const Layout &layout, const Days &order, int place, off_t runEnd,
                  off_t *windowStart, size_t *windowLength) {
    // The record each line is formatted from: only the fields a line shows are set, the
    // day and month (below 100) for all the day's lines.
    static unsigned char record[recordSize];
    record[denAt] = static_cast<unsigned char>(order.dayAt[place]);
    record[mesicAt] = static_cast<unsigned char>(order.monthAt[place]);
    const Day &day = layout.days[place];
    off_t at = day.start;
    off_t end = day.start + static_cast<off_t>(day.placed);
    const char *roomEnd = nullptr;
    char *to = reserveOutputLeft(whenLimit + birthdayLimit, &roomEnd);
    while (at < end) {
        // An entry is read whole: at most entryLimit bytes, and not past the run's end.
        off_t need = end - at < static_cast<off_t>(entryLimit) ? end : at + entryLimit;
        if (at < *windowStart || need > *windowStart + static_cast<off_t>(*windowLength)) {
            size_t part = readBackSize;
            if (static_cast<uint64_t>(runEnd - at) < part) part = static_cast<size_t>(runEnd - at);
            if (!readAllAt(layout.temporary, buffers, part, at)) {
                commitOutput(to);
                return false;
            }
            *windowStart = at;
            *windowLength = part;
        }
        const unsigned char *entry =
            reinterpret_cast<const unsigned char *>(buffers) + (at - *windowStart);
        at += static_cast<off_t>(recordOf(entry, record));
        if (roomEnd - to < static_cast<ptrdiff_t>(whenLimit + birthdayLimit)) {
            commitOutput(to);
            to = reserveOutputLeft(whenLimit + birthdayLimit, &roomEnd);
        }
        to = putLine(order, place, to, record);
    }
    commitOutput(to);
    return true;
}

// Writes the lines placed, day by day from today: laid out in memory, the days that
// follow one another without a gap in one go, as the whole output does when no record
// changed in between; in the temporary file, from their entries.
bool writeOutput(const Layout &layout, const Days &order) {
    if (layout.temporary >= 0) {
        off_t windowStart = 0;
        size_t windowLength = 0;
        for (int place = 0; place < daysOfYear; place++) {
            // Where the entries placed end, without a gap from this day's on.
            off_t runEnd = layout.days[place].start;
            for (int next = place; next < daysOfYear && layout.days[next].start == runEnd; next++)
                runEnd += static_cast<off_t>(layout.days[next].placed);
            if (!writeEntries(layout, order, place, runEnd, &windowStart, &windowLength))
                return false;
        }
        return true;
    }
    off_t from = 0;
    off_t to = 0;
    for (const Day &day : layout.days) {
        if (day.start != to) {
            writeOut(from, to);
            from = day.start;
        }
        to = day.start + static_cast<off_t>(day.placed);
    }
    writeOut(from, to);
    return true;
}

// The words that say when a birthday `away` days from today is, at `to`, cut to fit in
// `size` bytes with their terminator; their length.
size_t sayWhen(int64_t away, char *to, size_t size) {
    unsigned long count = static_cast<unsigned long>(away);
    int length = away == 0 ? snprintf(to, size, "%s", _("today"))
                 : away == 1
                     ? snprintf(to, size, "%s", _("tomorrow"))
                     : snprintf(to, size, ngettext("in %lu day", "in %lu days", count), count);
    size_t kept = length < 0 ? 0 : static_cast<size_t>(length) < size ? length : size - 1;
    // A cut letter of UTF-8 is left out whole.
    if (kept < static_cast<size_t>(length))
        while (kept > 0 && (static_cast<unsigned char>(to[kept]) & 0xC0) == 0x80) kept--;
    to[kept] = '\0';
    return kept;
}

// How many columns `text` takes: one for each character, its bytes of UTF-8 counted once.
size_t columnsOf(const char *text, size_t length) {
    size_t columns = 0;
    for (size_t i = 0; i < length; i++)
        columns += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return columns;
}

// The day of the year `place` stands for, as a month and a day.
void monthAndDay(int place, uint32_t *month, uint32_t *day) {
    uint32_t m = 1;
    while (m < 12 && dayOfYear(m + 1, 1) <= place) m++;
    *month = m;
    *day = static_cast<uint32_t>(place - dayOfYear(m, 1) + 1);
}

// Orders the days of the year from today and says when each is, for `window`. On 1 March
// of a common year, 29 February comes first: its birthdays fall on that day.
void orderDays(Days *days, const BirthdayWindow &window) {
    bool leap = isLeapYear(window.year);
    days->start = dayOfYear(window.month, window.day);
    if (!leap && window.month == 3 && window.day == 1) days->start = dayOfYear(2, 29);
    int64_t today = daysFromCivil(window.year, window.month, window.day);
    size_t width = 0;
    int64_t awayAt[daysOfYear];
    for (int place = 0; place < daysOfYear; place++) {
        int day = (days->start + place) % daysOfYear;
        uint32_t month, dayOfMonth;
        monthAndDay(day, &month, &dayOfMonth);
        days->monthAt[place] = month;
        days->dayAt[place] = dayOfMonth;
        uint32_t year = day >= days->start ? window.year : window.year + 1;
        // In a common year, a birthday of 29 February falls on 1 March.
        if (month == 2 && dayOfMonth == 29 && !isLeapYear(year)) {
            month = 3;
            dayOfMonth = 1;
        }
        awayAt[place] = daysFromCivil(year, month, dayOfMonth) - today;
        days->yearAt[place] = year;
        bool listed = static_cast<uint64_t>(awayAt[place]) < window.days;
        days->placeOf[day] = listed ? place : -1;
        if (!listed) continue;
        days->whenLength[place] = sayWhen(awayAt[place], days->whenAt[place], whenWordsLimit);
        size_t columns = columnsOf(days->whenAt[place], days->whenLength[place]);
        if (columns > width) width = columns;
    }
    // Each day's words padded to the widest, and two spaces before the date.
    for (int place = 0; place < daysOfYear; place++) {
        char *when = days->whenAt[place];
        size_t length = days->whenLength[place];
        size_t padding = width - columnsOf(when, length) + 2;
        memset(when + length, ' ', padding);
        days->whenLength[place] = length + padding;
    }
}

} // namespace

bool listBirthdays(int fd, const char *cardFilePath, const BirthdayWindow &window,
                   const char *temporaryDirectory, Failure *failure) {
    // The passes' own state; static, so that its buffer is not on the stack.
    static ReadingPass pass;
    static Layout layout;
    static Days order;
    layout = Layout{};
    order = Days{};
    orderDays(&order, window);
    uint64_t records = 0;
    uint64_t lineBytes = 0;
    if (!countLines(&pass, fd, order, &records, layout.days, &lineBytes)) {
        *failure = systemFailure(cardFilePath, errno);
        return false;
    }

    bool inMemory = lineBytes <= sizeof buffers;
    off_t total = 0;
    for (Day &day : layout.days) {
        if (!inMemory) day.counted = day.entries;
        day.start = total;
        total += static_cast<off_t>(day.counted);
    }
    layout.temporary = -1;
    if (!inMemory) {
        if (!makeTemporaryFile(temporaryDirectory, &layout.temporary, failure)) return false;
        if (!reserveRoom(layout.temporary, total, temporaryDirectory, failure)) {
            closeTemporaryFile(layout.temporary);
            return false;
        }
    }

    bool readFailed = false;
    bool done =
        placeLines(&pass, fd, order, records, &layout, &readFailed) && writeOutput(layout, order);
    if (!done) *failure = systemFailure(readFailed ? cardFilePath : temporaryDirectory, errno);
    if (layout.temporary >= 0) closeTemporaryFile(layout.temporary);
    return done;
}
