#include "checked_answer.hpp"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The characters people put between the digits of a phone number.
bool isPhoneSeparator(char c) {
    return c == ' ' || c == '-' || c == '.' || c == '/' || c == '(' || c == ')';
}

// The part of text[*begin, *end) without the spaces before and after it.
void trimSpaces(const char *text, size_t *begin, size_t *end) {
    while (*begin < *end && text[*begin] == ' ') ++*begin;
    while (*end > *begin && text[*end - 1] == ' ') --*end;
}

} // namespace

PhoneProblem parsePhone(const char *text, size_t length, uint32_t *phone) {
    size_t at = 0;
    size_t end = length;
    trimSpaces(text, &at, &end);
    if (at == end) {
        *phone = 0;
        return PhoneProblem::none;
    }
    // A character no written number has is named first: it says most about the slip. The
    // separators stand between digits: a number begins with a digit, the country code's +
    // or an opening parenthesis, and ends with a digit or a closing one, so that "-5" is
    // no phone number.
    for (size_t i = at; i < end; i++)
        if (!isDigit(text[i]) && !isPhoneSeparator(text[i]) && !(text[i] == '+' && i == at))
            return PhoneProblem::notANumber;
    if (!isDigit(text[at]) && text[at] != '+' && text[at] != '(') return PhoneProblem::notANumber;
    if (!isDigit(text[end - 1]) && text[end - 1] != ')') return PhoneProblem::notANumber;

    bool countryCode = false;
    if (text[at] == '+') {
        at += 1;
        countryCode = true;
    } else if (end - at >= 2 && text[at] == '0' && text[at + 1] == '0') {
        at += 2;
        countryCode = true;
    }
    if (countryCode) {
        for (const char *digit = "420"; *digit != '\0'; digit++) {
            while (at < end && text[at] == ' ') at++;
            if (at == end || text[at] != *digit) return PhoneProblem::foreignCode;
            at++;
        }
    }

    uint64_t value = 0;
    bool anyDigit = false;
    for (; at < end; at++) {
        if (!isDigit(text[at])) continue;
        if (!anyDigit && text[at] == '0') return PhoneProblem::leadingZero;
        anyDigit = true;
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        if (value > UINT32_MAX) return PhoneProblem::tooLong;
    }
    if (!anyDigit) return PhoneProblem::notANumber;
    *phone = static_cast<uint32_t>(value);
    return PhoneProblem::none;
}
