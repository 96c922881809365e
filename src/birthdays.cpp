#include "birthdays.hpp"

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

// The lines of each day gather in a buffer of the day's own and go to the day's region of
// the temporary file once it holds 1.5 KiB: 366 buffers of 1.5 KiB and room for one more
// line, 599 KiB in all, so that memory stays below 1 MiB above the program's start. The
// writes, one each 1.5 KiB of lines, cost the most beside the two readings of the card
// file: larger buffers would make them fewer, but only with memory that is not there. An
// output that fits in all of them together is laid out there whole instead, and needs no
// file.
constexpr size_t dayBufferSize = 1536;
constexpr size_t dayBufferRoom = dayBufferSize + birthdayLimit;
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

// How many days after `today` the birthday of `record`, a whole record in the on-disk
// layout, comes, or -1 when its date is no birthday (neither a real date nor a day and
// month without a year).
int daysAfter(const unsigned char *record, int today) {
    datum date = {getLittleEndian(record + denAt), getLittleEndian(record + mesicAt),
                  getLittleEndian(record + rokAt)};
    if (!isBirthday(date)) return -1;
    int day = dayOfYear(date.mesic, date.den) - today;
    return day < 0 ? day + daysOfYear : day;
}

// Counts the whole records, and the bytes of the lines of each day after today, measured
// without writing them. False, with errno set, on a read error.
bool countLines(ReadingPass *pass, int fd, int today, uint64_t *records, Day *days) {
    startPass(pass, fd);
    *records = 0;
    size_t count = 0;
    while (const unsigned char *record = nextRecords(pass, &count)) {
        *records += count;
        for (; count > 0; count--, record += recordSize) {
            int day = daysAfter(record, today);
            if (day >= 0) days[day].counted += birthdayLength(record);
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
bool placeLine(Layout *layout, int index, const unsigned char *record) {
    Day *day = &layout->days[index];
    if (layout->temporary < 0) {
        // Not written in place: the bytes past the line's end that its writing may cover
        // can be the next day's lines.
        char line[birthdayLimit];
        size_t length = static_cast<size_t>(putBirthday(line, record) - line);
        if (day->placed + length > day->counted) return true;
        memcpy(buffers + day->start + day->placed, line, length);
        day->placed += length;
        return true;
    }
    // Written in place: the buffer has room for a line past its flushing size.
    char *at = buffers + index * dayBufferRoom + day->held;
    size_t length = static_cast<size_t>(putBirthday(at, record) - at);
    if (day->placed + length > day->counted) return true;
    day->held += length;
    day->placed += length;
    return day->held < dayBufferSize || flushDay(layout, index);
}

// Places the lines of the first `records` records, each after the lines of its day before
// it, and puts what the buffers still hold in the temporary file. Sets *readFailed and
// errno when the card file could not be read, errno alone when the temporary file could
// not be written; true when every line is in its place.
bool placeLines(ReadingPass *pass, int fd, int today, uint64_t records, Layout *layout,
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
            int day = daysAfter(record, today);
            if (day >= 0 && !placeLine(layout, day, record)) return false;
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

} // namespace

bool listBirthdays(int fd, const char *cardFilePath, int today, const char *temporaryDirectory,
                   Failure *failure) {
    // The passes' own state; static, so that its buffer is not on the stack.
    static ReadingPass pass;
    static Layout layout;
    layout = Layout{};
    uint64_t records = 0;
    if (!countLines(&pass, fd, today, &records, layout.days)) {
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
    bool done = placeLines(&pass, fd, today, records, &layout, &readFailed) && writeOutput(layout);
    if (!done) *failure = systemFailure(readFailed ? cardFilePath : temporaryDirectory, errno);
    if (layout.temporary >= 0) closeTemporaryFile(layout.temporary);
    return done;
}
