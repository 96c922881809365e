// The whole program, end to end: each row types its keystrokes into a fresh folder (with,
// optionally, a card file already there) and checks every byte of the dialogue and of the
// card file afterwards. Expected records and contact blocks are built here by hand, not with
// the program's own encoder, so a fault in the layout shows up.
#include "card_file.hpp"
#include "reading_pass.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

std::string block(const std::string &name, const std::string &sname, uint32_t den, uint32_t mesic,
                  uint32_t rok, uint32_t tel) {
    return shown({name, sname, den, mesic, rok, tel});
}

struct Row {
    std::string label;
    std::string input;
    bool hasStart;
    std::string start; // kamaradi.dat before the run, when hasStart
    std::string out;   // the whole standard output
    std::string file;  // the whole card file afterwards
};

Row fresh(std::string label, std::string input, std::string out, std::string file) {
    return {std::move(label), std::move(input), false, "", std::move(out), std::move(file)};
}

Row onFile(std::string label, std::string start, std::string input, std::string out,
           std::string file) {
    return {std::move(label), std::move(input), true,
            std::move(start), std::move(out),   std::move(file)};
}

std::vector<Row> rows() {
    const std::string mala = rec("Eva", "Mala", 3, 4, 1985, 111);
    const std::string velky = rec("Petr", "Velky", 5, 6, 1970, 222);
    const std::string malaB = block("Eva", "Mala", 3, 4, 1985, 111);
    const std::string velkyB = block("Petr", "Velky", 5, 6, 1970, 222);
    const std::string ghost = rec("Tom", "Ghost", 1, 1, 2000, 7);
    const std::string n49 = letters(49, 'a');
    const std::string n60 = n49 + "KLMNOPQRSTU";
    const std::string s49 = letters(49, 'A');
    const std::string s60 = s49 + "0123456789X";
    const std::string q60 = s49 + "differently";
    const std::string a51 = letters(51, 'A');
    const std::string b51 = letters(51, 'a');
    const std::string c51 = std::string(51, 'C');

    std::vector<Row> r;

    r.push_back(fresh("typical_run", "Jan\nNovak\n01-02-1990\n123456789\n\nNovak\n",
                      kContact + kJmeno + kHledane + kNalezen + shown(jan) + shown(jan),
                      record(jan)));

    r.push_back(fresh("empty_first_answer", "\n", kJmeno + kHledane + kNenalezen, ""));

    r.push_back(
        onFile("existing_file_then_three_new", mala + velky,
               "Jan\nNovak\n1-2-1990\n123\nIva\nNova\n7-8-1999\n456\n"
               "Ola\nKral\n9-10-2001\n789\n\nKral\n",
               kContact + kContact + kContact + kJmeno + kHledane + kNalezen +
                   block("Ola", "Kral", 9, 10, 2001, 789) + malaB + velkyB +
                   block("Jan", "Novak", 1, 2, 1990, 123) + block("Iva", "Nova", 7, 8, 1999, 456) +
                   block("Ola", "Kral", 9, 10, 2001, 789),
               mala + velky + rec("Jan", "Novak", 1, 2, 1990, 123) +
                   rec("Iva", "Nova", 7, 8, 1999, 456) + rec("Ola", "Kral", 9, 10, 2001, 789)));

    // The surname answer also ends the input without a line break.
    r.push_back(fresh(
        "equal_surnames_first_wins", "Jan\nNovak\n1-2-1990\n1\nPetr\nNovak\n3-4-1980\n2\n\nNovak",
        kContact + kContact + kJmeno + kHledane + kNalezen + block("Jan", "Novak", 1, 2, 1990, 1) +
            block("Jan", "Novak", 1, 2, 1990, 1) + block("Petr", "Novak", 3, 4, 1980, 2),
        rec("Jan", "Novak", 1, 2, 1990, 1) + rec("Petr", "Novak", 3, 4, 1980, 2)));

    r.push_back(fresh("empty_surname_query",
                      "Jan\nNovak\n1-2-1990\n5\nEva\n\n3-4-1980\n6\nAna\n\n5-6-1970\n7\n\n\n",
                      kContact + kContact + kContact + kJmeno + kHledane + kNalezen +
                          block("Eva", "", 3, 4, 1980, 6) + block("Jan", "Novak", 1, 2, 1990, 5) +
                          block("Eva", "", 3, 4, 1980, 6) + block("Ana", "", 5, 6, 1970, 7),
                      rec("Jan", "Novak", 1, 2, 1990, 5) + rec("Eva", "", 3, 4, 1980, 6) +
                          rec("Ana", "", 5, 6, 1970, 7)));

    {
        const std::string file =
            rec("Ana", "novak", 1, 1, 2001, 1) + rec("Bob", "Novak ", 2, 2, 2002, 2) +
            rec("Cyril", "Novakova", 3, 3, 2003, 3) + rec("Dana", "Nova", 4, 4, 2004, 4);
        r.push_back(onFile("exact_compare", file, "\nNovak\n",
                           kJmeno + kHledane + kNenalezen + block("Ana", "novak", 1, 1, 2001, 1) +
                               block("Bob", "Novak ", 2, 2, 2002, 2) +
                               block("Cyril", "Novakova", 3, 3, 2003, 3) +
                               block("Dana", "Nova", 4, 4, 2004, 4),
                           file));
    }

    r.push_back(fresh("line_of_49_kept", n49 + "\nNovak\n1-2-1990\n5\n\nNovak\n",
                      kContact + kJmeno + kHledane + kNalezen + block(n49, "Novak", 1, 2, 1990, 5) +
                          block(n49, "Novak", 1, 2, 1990, 5),
                      rec(n49, "Novak", 1, 2, 1990, 5)));

    // The query differs from the stored surname only after its 49th character.
    r.push_back(fresh("lines_of_60_cut_to_49", n60 + "\n" + s60 + "\n1-2-1990\n5\n\n" + q60 + "\n",
                      kContact + kJmeno + kHledane + kNalezen + block(n49, s49, 1, 2, 1990, 5) +
                          block(n49, s49, 1, 2, 1990, 5),
                      rec(n49, s49, 1, 2, 1990, 5)));

    r.push_back(fresh("dates_with_and_without_zeros",
                      "Jan\nNovak\n1-2-1990\n5\nEva\nMala\n09-08-0007\n6\n\nMala\n",
                      kContact + kContact + kJmeno + kHledane + kNalezen +
                          block("Eva", "Mala", 9, 8, 7, 6) + block("Jan", "Novak", 1, 2, 1990, 5) +
                          block("Eva", "Mala", 9, 8, 7, 6),
                      rec("Jan", "Novak", 1, 2, 1990, 5) + rec("Eva", "Mala", 9, 8, 7, 6)));

    // Blank lines and blanks before each number are skipped, with no new prompt.
    r.push_back(fresh("white_space_before_numbers", "Jan\nNovak\n\n\n 1- 2-\t1990\n\n 5\n\nNovak\n",
                      kContact + kJmeno + kHledane + kNalezen +
                          block("Jan", "Novak", 1, 2, 1990, 5) +
                          block("Jan", "Novak", 1, 2, 1990, 5),
                      rec("Jan", "Novak", 1, 2, 1990, 5)));

    // The fifth digit is thrown away, the line break after it skipped by the phone's read.
    r.push_back(fresh("five_digit_year", "Jan\nNovak\n1-2-19905\n77\n\nNovak\n",
                      kContact + kJmeno + kHledane + kNalezen +
                          block("Jan", "Novak", 1, 2, 1990, 77) +
                          block("Jan", "Novak", 1, 2, 1990, 77),
                      rec("Jan", "Novak", 1, 2, 1990, 77)));

    // -1 as a day wraps; in +12 the sign uses up the width, so only +1 is the day, the 2
    // breaks the pattern (month and year stay) and is thrown away, "-3" becomes the phone,
    // its "-" is thrown away and 1980 is the next first name.
    r.push_back(fresh(
        "signed_day",
        "Jan\nNovak\n-1-2-1990\n5\nEva\nMala\n+12-3-1980\nKral\n5-6-1970\n9\n\nMala\n",
        kContact + kContact + kContact + kJmeno + kHledane + kNalezen +
            block("Eva", "Mala", 1, 2, 1990, 4294967293u) +
            block("Jan", "Novak", kMax, 2, 1990, 5) +
            block("Eva", "Mala", 1, 2, 1990, 4294967293u) + block("1980", "Kral", 5, 6, 1970, 9),
        rec("Jan", "Novak", kMax, 2, 1990, 5) + rec("Eva", "Mala", 1, 2, 1990, 4294967293u) +
            rec("1980", "Kral", 5, 6, 1970, 9)));

    // The space is thrown away; the next "Jmeno:" reads what is left of the line: nothing.
    r.push_back(fresh("phone_then_space", "Jan\nNovak\n1-2-1990\n123 \nNovak\n",
                      kContact + kJmeno + kHledane + kNalezen +
                          block("Jan", "Novak", 1, 2, 1990, 123) +
                          block("Jan", "Novak", 1, 2, 1990, 123),
                      rec("Jan", "Novak", 1, 2, 1990, 123)));

    r.push_back(
        fresh("phone_with_spaces", "Jan\nNovak\n1-2-1990\n777 123 456\nKral\n3-4-1980\n5\n\nKral\n",
              kContact + kContact + kJmeno + kHledane + kNalezen +
                  block("123 456", "Kral", 3, 4, 1980, 5) + block("Jan", "Novak", 1, 2, 1990, 777) +
                  block("123 456", "Kral", 3, 4, 1980, 5),
              rec("Jan", "Novak", 1, 2, 1990, 777) + rec("123 456", "Kral", 3, 4, 1980, 5)));

    // Day 1 only; month and year stay from the contact before, 2 becomes the phone, and
    // 1990 the next first name.
    r.push_back(
        fresh("date_with_dots",
              "Eva\nMala\n5-6-1970\n9\nJan\nNovak\n1.2.1990\nKral\n3-4-1980\n5\n\nNovak\n",
              kContact + kContact + kContact + kJmeno + kHledane + kNalezen +
                  block("Jan", "Novak", 1, 6, 1970, 2) + block("Eva", "Mala", 5, 6, 1970, 9) +
                  block("Jan", "Novak", 1, 6, 1970, 2) + block("1990", "Kral", 3, 4, 1980, 5),
              rec("Eva", "Mala", 5, 6, 1970, 9) + rec("Jan", "Novak", 1, 6, 1970, 2) +
                  rec("1990", "Kral", 3, 4, 1980, 5)));

    // The "-" is consumed by the failed read and the "x" thrown away, so the next "Jmeno:"
    // reads an empty rest of line; the phone stays from the contact before.
    r.push_back(fresh(
        "sign_then_non_digit", "Jan\nNovak\n1-2-1990\n5\nEva\nMala\n3-4-1980\n-x\nMala\n",
        kContact + kContact + kJmeno + kHledane + kNalezen + block("Eva", "Mala", 3, 4, 1980, 5) +
            block("Jan", "Novak", 1, 2, 1990, 5) + block("Eva", "Mala", 3, 4, 1980, 5),
        rec("Jan", "Novak", 1, 2, 1990, 5) + rec("Eva", "Mala", 3, 4, 1980, 5)));

    // A lone sign before the end is a mismatch, not the end: the contact is stored.
    r.push_back(fresh("sign_then_end_of_input", "Jan\nNovak\n1-2-1990\n5\nEva\nMala\n3-4-1980\n-",
                      kContact + kContact + kJmeno + kHledane + kNenalezen +
                          block("Jan", "Novak", 1, 2, 1990, 5) +
                          block("Eva", "Mala", 3, 4, 1980, 5),
                      rec("Jan", "Novak", 1, 2, 1990, 5) + rec("Eva", "Mala", 3, 4, 1980, 5)));

    // The entry buffer starts zeroed and is never cleared: a date that does not match keeps
    // the one before. Shorter texts after longer ones leave no stale bytes in the file.
    r.push_back(fresh(
        "unmatched_date_keeps_previous",
        "Katerina\nNovakova\nx\n5\nJan\nNovak\n1-2-1990\n6\nEva\nMala\nx\n7\n\n"
        "Novakova\n",
        kContact + kContact + kContact + kJmeno + kHledane + kNalezen +
            block("Katerina", "Novakova", 0, 0, 0, 5) + block("Katerina", "Novakova", 0, 0, 0, 5) +
            block("Jan", "Novak", 1, 2, 1990, 6) + block("Eva", "Mala", 1, 2, 1990, 7),
        rec("Katerina", "Novakova", 0, 0, 0, 5) + rec("Jan", "Novak", 1, 2, 1990, 6) +
            rec("Eva", "Mala", 1, 2, 1990, 7)));

    r.push_back(fresh("first_name_one_space", " \nNovak\n1-2-1990\n5\n\nNovak\n",
                      kContact + kJmeno + kHledane + kNalezen + block(" ", "Novak", 1, 2, 1990, 5) +
                          block(" ", "Novak", 1, 2, 1990, 5),
                      rec(" ", "Novak", 1, 2, 1990, 5)));

    // A zero byte ends its answer, in every field: the rest of that line is dropped, and
    // the next line is the next answer.
    r.push_back(fresh("zero_byte_in_line", "Ja\0n\nNovak\n1-2-1990\n5\n\nNovak\n"s,
                      kContact + kJmeno + kHledane + kNalezen +
                          block("Ja", "Novak", 1, 2, 1990, 5) + block("Ja", "Novak", 1, 2, 1990, 5),
                      rec("Ja", "Novak", 1, 2, 1990, 5)));
    r.push_back(fresh("zero_bytes_in_each_field",
                      "A\0B\nNovak\0"
                      "1\n1-1-2000\0x\n5\0 6\nEva\nX\n2-2-2002\n7\n\n\n"s,
                      kContact + kContact + kJmeno + kHledane + kNenalezen +
                          block("A", "Novak", 1, 1, 2000, 5) + block("Eva", "X", 2, 2, 2002, 7),
                      rec("A", "Novak", 1, 1, 2000, 5) + rec("Eva", "X", 2, 2, 2002, 7)));
    // A zero byte inside the date: the parts before it are read, the rest of the line
    // goes, and the phone's line is still the phone.
    r.push_back(fresh("zero_byte_inside_the_date", "Jan\nNovak\n3-4\0-1990\n5\n\nNovak\n"s,
                      kContact + kJmeno + kHledane + kNalezen + block("Jan", "Novak", 3, 4, 0, 5) +
                          block("Jan", "Novak", 3, 4, 0, 5),
                      rec("Jan", "Novak", 3, 4, 0, 5)));

    // 119 bytes of a record whose surname is whole in them: still not a record.
    r.push_back(onFile("partial_tail_not_read", mala + velky + ghost.substr(0, 119), "\nGhost\n",
                       kJmeno + kHledane + kNenalezen + malaB + velkyB,
                       mala + velky + ghost.substr(0, 119)));

    r.push_back(onFile("partial_tail_overwritten", mala + velky + ghost.substr(0, 37),
                       "Jan\nNovak\n1-2-1990\n5\n\nNovak\n",
                       kContact + kJmeno + kHledane + kNalezen +
                           block("Jan", "Novak", 1, 2, 1990, 5) + malaB + velkyB +
                           block("Jan", "Novak", 1, 2, 1990, 5),
                       mala + velky + rec("Jan", "Novak", 1, 2, 1990, 5)));

    {
        // Foreign records: texts filling all 51 bytes, filler and bytes after a terminator
        // that are not zero.
        const std::string file = rec(a51, b51, 1, 2, 3, 4, "XY") + rec(c51, "Novak", 5, 6, 7, 8) +
                                 rec("Eva\0junk"s, "Mala\0more junk"s, 9, 10, 11, 12, "ZZ");
        r.push_back(onFile("foreign_full_width_texts", file, "\nNovak\n",
                           kJmeno + kHledane + kNalezen + block(c51, "Novak", 5, 6, 7, 8) +
                               block(a51, b51, 1, 2, 3, 4) + block(c51, "Novak", 5, 6, 7, 8) +
                               block("Eva", "Mala", 9, 10, 11, 12),
                           file));
    }

    // End of input: a contact cut short is dropped with no further prompt of its own.
    r.push_back(fresh("end_at_surname", "Jan\nNovak\n1-2-1990\n5\nEva",
                      kContact + kJmeno + kPrijmeni + kHledane + kNenalezen +
                          block("Jan", "Novak", 1, 2, 1990, 5),
                      rec("Jan", "Novak", 1, 2, 1990, 5)));

    r.push_back(fresh("end_at_date", "Jan\nNovak\n \n\t\n",
                      kJmeno + kPrijmeni + kDatum + kHledane + kNenalezen, ""));

    // A zero byte in the last line, with no line break after it: the zero still reads as
    // the line break that ends the line, so the empty surname is an answer and the date is
    // asked, as it is after a last line of one letter and a zero.
    r.push_back(fresh("zero_byte_ends_the_last_line", "c\n\0"s,
                      kJmeno + kPrijmeni + kDatum + kHledane + kNenalezen, ""));
    r.push_back(fresh("letter_and_zero_byte_end_the_last_line", "c\nx\0"s,
                      kJmeno + kPrijmeni + kDatum + kHledane + kNenalezen, ""));

    r.push_back(fresh("end_inside_date", "Jan\nNovak\n01-",
                      kJmeno + kPrijmeni + kDatum + kTel + kHledane + kNenalezen, ""));

    r.push_back(
        fresh("end_at_phone", "Jan\nNovak\n1-2-1990\n \n", kContact + kHledane + kNenalezen, ""));

    r.push_back(
        fresh("phone_digits_end_input", "Jan\nNovak\n1-2-1990\n123",
              kContact + kJmeno + kHledane + kNenalezen + block("Jan", "Novak", 1, 2, 1990, 123),
              rec("Jan", "Novak", 1, 2, 1990, 123)));

    {
        // Six hundred records and a torn tail of 77 bytes: the reading pass takes the records
        // in three reads, its buffer holding whole records only, passRecords of them. The
        // first record of the second read and the first of the third carry the surname
        // sought; the first of them wins. Every record differs, so a record read out of step
        // shows.
        static_assert(2 * passRecords < 600, "three reads");
        const uint32_t second = passRecords, third = 2 * passRecords;
        std::string file, listed;
        for (uint32_t k = 0; k < 600; k++) {
            const std::string name = "Jmeno" + std::to_string(k);
            const std::string sname =
                k == second || k == third ? "Hledany" : "Prijmeni" + std::to_string(k);
            file += rec(name, sname, k % 28 + 1, k % 12 + 1, 1900 + k, 100000 + k);
            listed += block(name, sname, k % 28 + 1, k % 12 + 1, 1900 + k, 100000 + k);
        }
        const std::string start = file + rec("Torn", "Hledany", 1, 1, 2000, 1).substr(0, 77);
        r.push_back(onFile("pass_across_buffer_refills", start, "\nHledany\n",
                           kJmeno + kHledane + kNalezen +
                               block("Jmeno" + std::to_string(second), "Hledany", second % 28 + 1,
                                     second % 12 + 1, 1900 + second, 100000 + second) +
                               listed,
                           start));
    }

    {
        // Surnames of 49 bytes, the most the dialogue stores, and of 50 and 51 without a
        // terminator, the same in their first 49: the query of 49 finds its own alone. The
        // largest number in every field.
        const std::string s50 = s49 + "x";
        const std::string s51 = s49 + "xy";
        const std::string file = rec(a51, s51, kMax, kMax, kMax, kMax) +
                                 rec(b51, s50, kMax, kMax, kMax, kMax) +
                                 rec(n49, s49, kMax, kMax, kMax, kMax);
        r.push_back(onFile("texts_of_49_to_51_bytes_and_largest_numbers", file, "\n" + s49 + "\n",
                           kJmeno + kHledane + kNalezen + block(n49, s49, kMax, kMax, kMax, kMax) +
                               block(a51, s51, kMax, kMax, kMax, kMax) +
                               block(b51, s50, kMax, kMax, kMax, kMax) +
                               block(n49, s49, kMax, kMax, kMax, kMax),
                           file));
    }

    {
        // Each field with the smallest and the largest number of each digit count, 1 to 10,
        // and 0.
        std::string file, listing;
        uint32_t smallest = 1;
        for (int count = 1; count <= 10; count++) {
            const uint32_t most = count == 10 ? kMax : smallest * 10 - 1;
            file += rec("Jan", "Novak", smallest, most, smallest, most) +
                    rec("Eva", "Mala", most, smallest, most, smallest);
            listing += block("Jan", "Novak", smallest, most, smallest, most) +
                       block("Eva", "Mala", most, smallest, most, smallest);
            if (count < 10) smallest *= 10;
        }
        file += rec("Ota", "", 0, 0, 0, 0);
        listing += block("Ota", "", 0, 0, 0, 0);
        r.push_back(onFile("numbers_of_every_digit_count", file, "\nNikdo\n",
                           kJmeno + kHledane + kNenalezen + listing, file));
    }

    {
        // More than four fills of the output's buffer, every shape of block in turn: texts
        // of every length from 0 to 51, numbers of every digit count. The surname sought is
        // the last record's, so the search reads the whole card file too.
        std::string file, listing, last;
        for (uint32_t k = 0; k < 3000; k++) {
            const std::string name = letters(k % 52, 'a');
            const std::string sname = k == 2999 ? "Posledni" : letters((k * 7) % 52, 'A');
            const uint32_t number =
                k % 11 == 10 ? kMax : static_cast<uint32_t>(k * 2654435761u) % 100000;
            const uint32_t phone = k % 5 == 0 ? kMax : number * 7 + k;
            file += rec(name, sname, k % 31 + 1, k % 12 + 1, number, phone);
            last = block(name, sname, k % 31 + 1, k % 12 + 1, number, phone);
            listing += last;
        }
        r.push_back(onFile("listing_fills_the_output_buffer_several_times", file, "\nPosledni\n",
                           kJmeno + kHledane + kNalezen + last + listing, file));
    }

    {
        // The longest block there is, 1,600 times over: texts of 51 bytes without a
        // terminator, the largest number in every field; more than four fills of the
        // output's buffer, each ending with the last such block it takes.
        const std::string one = rec(a51, b51, kMax, kMax, kMax, kMax);
        const std::string shownOne = block(a51, b51, kMax, kMax, kMax, kMax);
        std::string file, listing;
        for (int k = 0; k < 1600; k++) {
            file += one;
            listing += shownOne;
        }
        r.push_back(onFile("longest_blocks_fill_the_output_buffer_several_times", file,
                           std::string("\n") + b51.substr(0, 49) + "\n",
                           kJmeno + kHledane + kNenalezen + listing, file));
    }

    return r;
}

class Dialogue : public Scratch, public ::testing::WithParamInterface<Row> {};

TEST_P(Dialogue, WholeOutputAndCardFile) {
    const Row &row = GetParam();
    if (row.hasStart) writeFile(card, row.start);

    const RunResult run = runProgram(dir, row.input);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, row.out);
    ASSERT_TRUE(fileExists(card));
    const std::string file = readFile(card);
    EXPECT_EQ(file.size(), row.file.size());
    EXPECT_EQ(file, row.file);
}

INSTANTIATE_TEST_SUITE_P(Rows, Dialogue, ::testing::ValuesIn(rows()), labelOf<Row>);

} // namespace
