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

// The lines of each day gather in a buffer of the day's own and go to the day's region of
// the temporary file once it holds 1.5 KiB: 366 buffers of 1.5 KiB and room for one more
// line, 599 KiB in all, so that memory stays below 1 MiB above the program's start. The
// writes, one each 1.5 KiB of lines, cost the most beside the two readings of the card
// file: larger buffers would make them fewer, but only with memory that is not there. An
// output that fits in all of them together is laid out there whole instead, and needs no
// file.
constexpr size_t dayBufferSize = 1536;
constexpr size_t dayBufferRoom = dayBufferSize + whenLimit + birthdayLimit;
char buffers[daysOfYear * dayBufferRoom];

// One day of the output, the days counted from today.
struct Day {
    uint64_t counted; // the bytes of its lines, as the counting pass found them
    uint64_t placed;  // the bytes of its lines placed so far, in the buffer or the file
    off_t start;      // where its lines begin in the output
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

// Writes the line of `record` at `place` at `to`; returns its end.
char *putLine(const Days &days, int place, char *to, const unsigned char *record) {
    // Words and padding of up to 32 bytes, as those of every language known, in one copy
    // of 32: fewer stores than the whole room's.
    size_t length = days.whenLength[place];
    memcpy(to, days.whenAt[place], length <= 32 ? 32 : whenLimit);
    return putBirthday(to + length, record, days.yearAt[place]);
}

// Counts the whole records, and the bytes of the lines of each day after today, measured
// without writing them. False, with errno set, on a read error.
bool countLines(ReadingPass *pass, int fd, const Days &order, uint64_t *records, Day *days) {
    startPass(pass, fd);
    *records = 0;
    size_t count = 0;
    while (const unsigned char *record = nextRecords(pass, &count)) {
        *records += count;
        for (; count > 0; count--, record += recordSize) {
            int day = placeOf(order, record);
            if (day >= 0) days[day].counted += lineLength(order, day, record);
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

// Places the line of `record` after the lines of day `index` placed before it. A line
// that does not fit in what the counting pass found is left out whole: its record changed
// in between, and none may spill into the next day. False, with errno set, when the
// temporary file could not be written.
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
    // Written in place: the buffer has room for a line past its flushing size.
    char *at = buffers + index * dayBufferRoom + day->held;
    size_t length = static_cast<size_t>(putLine(order, index, at, record) - at);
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

// Writes the bytes [from, to) of the output to standard output. False, with errno set,
// when the temporary file could not be read.
bool writeOut(const Layout &layout, off_t from, off_t to) {
    if (layout.temporary < 0) {
        putOutput(buffers + from, static_cast<size_t>(to - from));
        return true;
    }
    while (from < to) {
        size_t part = sizeof buffers;
        if (static_cast<uint64_t>(to - from) < part) part = static_cast<size_t>(to - from);
        if (!readAllAt(layout.temporary, buffers, part, from)) return false;
        putOutput(buffers, part);
        from += static_cast<off_t>(part);
    }
    return true;
}

// Writes the lines placed, day by day from today: the days that follow one another
// without a gap in one go, as the whole output does when no record changed in between.
bool writeOutput(const Layout &layout) {
    off_t from = 0;
    off_t to = 0;
    for (const Day &day : layout.days) {
        if (day.start != to) {
            if (!writeOut(layout, from, to)) return false;
            from = day.start;
        }
        to = day.start + static_cast<off_t>(day.placed);
    }
    return writeOut(layout, from, to);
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
    if (!countLines(&pass, fd, order, &records, layout.days)) {
        *failure = systemFailure(cardFilePath, errno);
        return false;
    }

    off_t total = 0;
    for (Day &day : layout.days) {
        day.start = total;
        total += static_cast<off_t>(day.counted);
    }
    layout.temporary = -1;
    if (static_cast<uint64_t>(total) > sizeof buffers) {
        if (!makeTemporaryFile(temporaryDirectory, &layout.temporary, failure)) return false;
        if (!reserveRoom(layout.temporary, total, temporaryDirectory, failure)) {
            closeTemporaryFile(layout.temporary);
            return false;
        }
    }

    bool readFailed = false;
    bool done = placeLines(&pass, fd, order, records, &layout, &readFailed) && writeOutput(layout);
    if (!done) *failure = systemFailure(readFailed ? cardFilePath : temporaryDirectory, errno);
    if (layout.temporary >= 0) closeTemporaryFile(layout.temporary);
    return done;
}
