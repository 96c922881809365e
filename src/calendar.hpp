// Dates of birth as the calendar sees them: which stored dates are real ones, and where
// a birthday falls in the year. The card file keeps dates as typed, unchecked.
#pragma once

#include "card_file.hpp"

// True when day, month and year form a date of the Gregorian calendar with a year from
// 1 to 9999; 29 February only in leap years.
bool isRealDate(datum date);

// The place of a day in the year, from 0 (1 January) to 365 (31 December), counted as in
// a leap year, so that 29 February lies between 28 February and 1 March. For a day and
// month that can form a real date.
int dayOfYear(uint32_t month, uint32_t day);
