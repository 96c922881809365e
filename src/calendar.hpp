// Dates of birth as the calendar sees them: which stored dates are real ones, and where
// a birthday falls in the year. The card file keeps dates as typed, unchecked.
#pragma once

#include "record.hpp"

// True when `year` is a leap year of the Gregorian calendar.
inline bool isLeapYear(uint32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// True when day, month and year form a date of the Gregorian calendar with a year from
// 1 to 9999; 29 February only in leap years. Inline, as the birthdays ask it of every
// record twice.
inline bool isRealDate(datum date) {
    static constexpr unsigned char daysInMonth[12] = {31, 28, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};
    if (date.rok < 1 || date.rok > 9999 || date.mesic < 1 || date.mesic > 12) return false;
    uint32_t days = daysInMonth[date.mesic - 1];
    if (date.mesic == 2 && isLeapYear(date.rok)) days = 29;
    return date.den >= 1 && date.den <= days;
}

// True when day and month, with year 0, form a birthday whose year is not known: a day
// that some year has, 29 February among them. Year 0 is no year of the calendar, so such
// a date is never a real one.
inline bool isYearlessDate(datum date) {
    return date.rok == 0 && isRealDate({date.den, date.mesic, 2000});
}

// True when the date is a birthday: a real date, or a day and month without a year.
inline bool isBirthday(datum date) {
    return isRealDate(date) || isYearlessDate(date);
}

// The place of a day in the year, from 0 (1 January) to 365 (31 December), counted as in
// a leap year, so that 29 February lies between 28 February and 1 March. For a day and
// month that can form a real date. Inline, as the birthdays look it up twice a contact.
inline int dayOfYear(uint32_t month, uint32_t day) {
    // The days of a leap year before each month.
    static constexpr short daysBefore[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
    return daysBefore[month - 1] + static_cast<int>(day) - 1;
}

// The number of days from 1 January 1970 to the given date of the Gregorian calendar
// (negative before it): the difference of two such numbers is the days between them.
inline int64_t daysFromCivil(int64_t year, uint32_t month, uint32_t day) {
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}
