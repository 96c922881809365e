#include "calendar.hpp"

namespace {

constexpr int daysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isLeapYear(uint32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

} // namespace

bool isRealDate(datum date) {
    if (date.rok < 1 || date.rok > 9999 || date.mesic < 1 || date.mesic > 12) return false;
    uint32_t days = static_cast<uint32_t>(daysInMonth[date.mesic - 1]);
    if (date.mesic == 2 && isLeapYear(date.rok)) days = 29;
    return date.den >= 1 && date.den <= days;
}

int dayOfYear(uint32_t month, uint32_t day) {
    // The days of a leap year before each month: the birthdays look this up twice a contact.
    static constexpr int daysBefore[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
    return daysBefore[month - 1] + static_cast<int>(day) - 1;
}
