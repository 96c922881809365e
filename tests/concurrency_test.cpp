// Several runs appending to one card file at the same time: no contact is lost, doubled,
// torn or interleaved, and each run's listing shows only whole contacts. Contacts removed
// and corrected meanwhile, each in a card file replaced whole: the appends go into the
// new card file, every listing taken meanwhile shows one card file, whole; and a contact
// changed between the question and its answer is not changed again.

#include "card_file.hpp"
#include "reading_pass.hpp"
#include "support.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

constexpr int runs = 4;
constexpr int perRun = 400;
constexpr int rounds = 3;

// Distinct per round, run and contact, so that every record tells who typed it.
Contact contactOf(int round, int run, int i) {
    std::string tag = std::to_string(round) + "-" + std::to_string(run) + "-" + std::to_string(i);
    return {"Jmeno" + tag,
            "Prijmeni" + tag,
            static_cast<uint32_t>(i % 28 + 1),
            static_cast<uint32_t>(run + 1),
            static_cast<uint32_t>(2000 + round),
            static_cast<uint32_t>(100000000 + round * 1000000 + run * 10000 + i)};
}

// Holds every thread until all have arrived, so that the runs really start together.
class StartLine {
  public:
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex);
        if (++arrived == runs) ready.notify_all();
        ready.wait(lock, [this] { return arrived == runs; });
    }

  private:
    std::mutex mutex;
    std::condition_variable ready;
    int arrived = 0;
};

// The listing's contact blocks, split where each "Jmeno: " begins one.
std::vector<std::string> blocks(const std::string &listing) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < listing.size()) {
        size_t next = listing.find("Jmeno: ", at + 1);
        if (next == std::string::npos) next = listing.size();
        found.push_back(listing.substr(at, next - at));
        at = next;
    }
    return found;
}

class Concurrency : public Scratch {};

TEST_F(Concurrency, FourRunsAppendingAtOnceLoseNothing) {
    std::map<std::string, int> seen;       // every record typed so far, and how often it is stored
    std::unordered_set<std::string> known; // how each of them is shown

    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> inputs(runs), expectedStart(runs);
        for (int run = 0; run < runs; run++) {
            for (int i = 0; i < perRun; i++) {
                Contact c = contactOf(round, run, i);
                inputs[run] += typed(c);
                expectedStart[run] += kContact;
                seen[record(c)] = 0;
                known.insert(shown(c));
            }
            // Complete lines to the end, so that no run waits for the end of its input: a
            // sibling forked at the same moment may hold this run's input pipe open.
            Contact first = contactOf(round, run, 0);
            inputs[run] += "\n" + first.sname + "\n";
            expectedStart[run] += kJmeno + kHledane + kNalezen + shown(first);
        }

        std::vector<RunResult> results(runs);
        StartLine start;
        std::vector<std::thread> threads;
        for (int run = 0; run < runs; run++) {
            threads.emplace_back([&, run] {
                start.arriveAndWait();
                results[run] = runProgram(dir, inputs[run]);
            });
        }
        for (std::thread &t : threads) t.join();

        for (int run = 0; run < runs; run++) {
            SCOPED_TRACE("run " + std::to_string(run));
            const RunResult &r = results[run];
            EXPECT_EQ(0, r.status);
            EXPECT_EQ("", r.err);
            // Compared without printing thousands of prompts when it differs.
            ASSERT_TRUE(r.out.compare(0, expectedStart[run].size(), expectedStart[run]) == 0)
                << "after the prompts: " << r.out.substr(perRun * kContact.size(), 200);
            // The listing, read while the others may still append, shows whole contacts
            // only, and all of the run's own, in the order typed.
            std::vector<std::string> listed = blocks(r.out.substr(expectedStart[run].size()));
            int foreign = 0;
            for (const std::string &b : listed) foreign += known.count(b) == 0;
            EXPECT_EQ(0, foreign) << "blocks not typed by anyone";
            size_t at = 0;
            for (int i = 0; i < perRun && at != listed.size(); i++) {
                std::string own = shown(contactOf(round, run, i));
                while (at < listed.size() && listed[at] != own) at++;
                EXPECT_NE(listed.size(), at) << "own contact " << i << " not listed";
            }
        }

        std::string bytes = readFile(card);
        ASSERT_EQ(seen.size() * 120, bytes.size());
        for (auto &entry : seen) entry.second = 0;
        int strangers = 0;
        for (size_t at = 0; at + 120 <= bytes.size(); at += 120) {
            auto it = seen.find(bytes.substr(at, 120));
            if (it == seen.end()) {
                if (strangers++ == 0) ADD_FAILURE() << "record " << at / 120 << " is damaged";
            } else {
                it->second++;
            }
        }
        EXPECT_EQ(0, strangers);
        int missing = 0, doubled = 0;
        for (const auto &entry : seen) {
            missing += entry.second == 0;
            doubled += entry.second > 1;
        }
        EXPECT_EQ(0, missing);
        EXPECT_EQ(0, doubled);
    }
}

// --- Contacts removed and corrected while others are appended and listed -------------------

constexpr int appenders = 3;
constexpr int appendRuns = 12; // by each appender, one after the other
constexpr int perAppend = 5;   // contacts typed in each of those runs
// More than a reading pass takes in one read, so that a pass reads the card file in several
// reads, between which it may be replaced.
constexpr int starting = 2000;
static_assert(starting > 2 * passRecords, "several reads");
constexpr int changes = 24; // every other one a removal, the others corrections
constexpr int listers = 3;  // each taking one listing after another

// Each contact has a first name of its own, so that a listing that shows one twice, in its
// old form and in its corrected one say, shows that name twice.
Contact startingContact(int i) {
    uint32_t n = static_cast<uint32_t>(i);
    return {"Start" + std::to_string(i), "Puvodni", n % 28 + 1, 3, 1970, 700000000 + n};
}

Contact corrected(Contact c) {
    c.sname = "Opraveny";
    return c;
}

Contact appendedContact(int appender, int run, int i) {
    std::string tag =
        std::to_string(appender) + "-" + std::to_string(run) + "-" + std::to_string(i);
    return {"Novy" + tag,
            "Pridany",
            static_cast<uint32_t>(i + 1),
            static_cast<uint32_t>(run % 12 + 1),
            static_cast<uint32_t>(1990 + appender),
            static_cast<uint32_t>(800000000 + appender * 10000 + run * 10 + i)};
}

// A listing taken meanwhile: --find without a text, or --export.
struct Listing {
    bool find;
    RunResult run;
};

// How a listing shows `c`: the --find line without its number, or the vCard's FN.
std::string shownIn(bool find, const Contact &c) {
    return find ? contactLine(0, c).substr(2) : c.name + " " + c.sname;
}

// The contacts a listing shows, in turn, as shownIn writes them; empty, with *fault said,
// when it is no list of whole lines or whole vCards.
std::vector<std::string> listed(const Listing &listing, std::string *fault) {
    const std::string &out = listing.run.out;
    std::vector<std::string> shown;
    const std::string begin = "BEGIN:VCARD\r\n", end = "END:VCARD\r\n";
    for (size_t at = 0; at < out.size();) {
        if (listing.find) {
            std::string number = std::to_string(shown.size() + 1) + "\t";
            size_t last = out.find('\n', at);
            if (out.compare(at, number.size(), number) != 0 || last == std::string::npos) {
                *fault = "no whole line, numbered in turn: " + out.substr(at, 80);
                return {};
            }
            shown.push_back(out.substr(at + number.size(), last + 1 - at - number.size()));
            at = last + 1;
        } else {
            size_t last = out.find(end, at);
            size_t fn = out.find("\r\nFN:", at);
            if (out.compare(at, begin.size(), begin) != 0 || last == std::string::npos ||
                fn > last) {
                *fault = "no whole vCard: " + out.substr(at, 80);
                return {};
            }
            shown.push_back(out.substr(fn + 5, out.find("\r\n", fn + 5) - fn - 5));
            at = last + end.size();
        }
    }
    return shown;
}

// What is wrong with a listing taken meanwhile, if anything: it must show one card file as
// it stood, whole: the starting contacts as they stood between two changes, then appended
// contacts, each once, each run's in the order typed.
std::string listingFault(const Listing &listing, const std::vector<std::vector<Contact>> &states,
                         const std::map<std::string, std::pair<size_t, int>> &appendedAt,
                         const std::map<std::string, Contact> &appendedByName) {
    if (listing.run.status != 0 || !listing.run.err.empty())
        return "status " + std::to_string(listing.run.status) + ", " + listing.run.err;
    std::string fault;
    std::vector<std::string> shown = listed(listing, &fault);
    if (!fault.empty()) return fault;
    size_t kept = 0;
    while (kept < shown.size() && shown[kept].compare(0, 5, "Start") == 0) kept++;
    bool whole = false;
    for (const std::vector<Contact> &state : states) {
        if (state.size() != kept) continue;
        size_t same = 0;
        while (same < kept && shown[same] == shownIn(listing.find, state[same])) same++;
        whole = whole || same == kept;
    }
    if (!whole) return "the starting contacts as they never stood, " + std::to_string(kept);
    std::map<size_t, int> lastOfRun;
    std::set<std::string> seen;
    for (size_t i = kept; i < shown.size(); i++) {
        std::string name = shown[i].substr(0, shown[i].find(' '));
        auto c = appendedByName.find(name);
        if (c == appendedByName.end() || shownIn(listing.find, c->second) != shown[i])
            return "no contact typed: " + shown[i];
        if (!seen.insert(name).second) return "twice: " + shown[i];
        std::pair<size_t, int> at = appendedAt.at(name);
        auto last = lastOfRun.find(at.first);
        if (last != lastOfRun.end() && last->second > at.second)
            return "out of the order typed: " + shown[i];
        lastOfRun[at.first] = at.second;
    }
    return "";
}

// Dialogues append contacts, run after run, while one run after another removes or
// corrects a contact of the starting card file, and --find and --export list it all the
// while.
TEST_F(Scratch, ChangesBesideAppendsAndListingsLoseNothing) {
    std::vector<Contact> current; // the starting contacts still there, as they stand
    for (int i = 0; i < starting; i++) current.push_back(startingContact(i));
    writeFile(card, records(current));
    // Each contact is typed once the one before it is stored (its next prompt is out), so
    // that the runs hold the card file open across the changes, which replace it.
    std::vector<std::vector<RunOptions>> runsOf(appenders);
    std::vector<std::vector<Contact>> typedByRun;
    std::map<std::string, Contact> appendedByName;
    std::map<std::string, std::pair<size_t, int>> appendedAt; // the run, and its place there
    for (int a = 0; a < appenders; a++) {
        for (int r = 0; r < appendRuns; r++) {
            RunOptions options = bounded();
            typedByRun.emplace_back();
            std::string shownSoFar;
            for (int i = 0; i < perAppend; i++) {
                Contact c = appendedContact(a, r, i);
                options.stages.push_back({shownSoFar, false, nullptr, typed(c)});
                shownSoFar += kContact;
                typedByRun.back().push_back(c);
                appendedByName[c.name] = c;
                appendedAt[c.name] = {typedByRun.size(), i};
            }
            options.stages.push_back({shownSoFar + kJmeno, false, nullptr, "\nNikdo\n"});
            runsOf[a].push_back(options);
        }
    }

    std::atomic<int> working{appenders + 1}; // the appenders and the changer still running
    std::vector<std::vector<RunResult>> appended(appenders);
    std::vector<std::pair<std::string, RunResult>> changed; // what each was to show, and did
    std::vector<std::vector<Contact>> states = {current};   // after each change
    std::vector<std::vector<Listing>> listings(listers);
    std::vector<std::thread> threads;
    for (int a = 0; a < appenders; a++) {
        threads.emplace_back([&, a] {
            for (const RunOptions &options : runsOf[a])
                appended[a].push_back(runProgram(dir, options));
            working--;
        });
    }
    threads.emplace_back([&] {
        for (int k = 0; k < changes; k++) {
            // The starting contacts stay ahead of every appended one, in their order, so
            // the number of each is its place among them.
            size_t index = static_cast<size_t>(k * 37) % current.size();
            // Only one not corrected yet is corrected, so that it does change.
            while (k % 2 == 1 && current[index].sname != "Puvodni")
                index = (index + 1) % current.size();
            std::string number = std::to_string(index + 1);
            const Contact c = current[index];
            if (k % 2 == 0) {
                changed.emplace_back(contactLine(index + 1, c) + ask + "Smazano.\n",
                                     runProgram(dir, bounded({"--remove", number}, "a\n")));
                current.erase(current.begin() + static_cast<std::ptrdiff_t>(index));
            } else {
                changed.emplace_back(
                    contactLine(index + 1, c) + editPrompts(c) + "Ulozeno.\n",
                    runProgram(dir, bounded({"--edit", number}, "\nOpraveny\n\n\n")));
                current[index] = corrected(c);
            }
            states.push_back(current);
        }
        working--;
    });
    for (int l = 0; l < listers; l++) {
        threads.emplace_back([&, l] {
            for (int n = l; working > 0; n++) {
                bool find = n % 2 == 0;
                listings[l].push_back(
                    {find, runProgram(dir, bounded({find ? "--find" : "--export"}, ""))});
            }
        });
    }
    for (std::thread &t : threads) t.join();

    for (int a = 0; a < appenders; a++) {
        for (const RunResult &r : appended[a]) {
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ("", r.err);
            EXPECT_EQ(0, r.lateStages);
        }
    }
    for (const auto &change : changed) {
        EXPECT_EQ(0, change.second.status) << change.second.err;
        EXPECT_EQ(change.first, change.second.out);
        EXPECT_EQ("", change.second.err);
    }
    size_t taken = 0;
    int faulty = 0;
    for (const std::vector<Listing> &ofLister : listings) {
        taken += ofLister.size();
        for (const Listing &listing : ofLister) {
            std::string fault = listingFault(listing, states, appendedAt, appendedByName);
            if (!fault.empty() && faulty++ < 5)
                ADD_FAILURE() << (listing.find ? "--find: " : "--export: ") << fault;
        }
    }
    EXPECT_GE(taken, 4u) << "too few listings taken while the card file changed";
    EXPECT_EQ(0, faulty) << "of " << taken << " listings";

    // The starting contacts as they stand, in their order, then every appended one once,
    // each run's in the order typed.
    const std::string bytes = readFile(card);
    ASSERT_EQ(0u, bytes.size() % 120);
    const std::string kept = records(current);
    ASSERT_GE(bytes.size(), kept.size());
    EXPECT_TRUE(bytes.compare(0, kept.size(), kept) == 0)
        << "the starting contacts are not as they were changed";
    std::map<std::string, size_t> places; // each record after them, and where it is
    int doubled = 0;
    for (size_t at = kept.size(); at < bytes.size(); at += 120)
        if (!places.insert({bytes.substr(at, 120), at / 120}).second) doubled++;
    int missing = 0, outOfOrder = 0;
    size_t typedCount = 0;
    for (const std::vector<Contact> &run : typedByRun) {
        size_t previous = 0;
        for (const Contact &c : run) {
            typedCount++;
            auto it = places.find(record(c));
            if (it == places.end()) {
                missing++;
                continue;
            }
            if (it->second < previous) outOfOrder++;
            previous = it->second;
        }
    }
    size_t strangers = places.size() - (typedCount - static_cast<size_t>(missing));
    EXPECT_EQ(0, missing);
    EXPECT_EQ(0, doubled);
    EXPECT_EQ(0u, strangers);
    EXPECT_EQ(0, outOfOrder);
}

// --- A contact changed between the question and its answer ---------------------------------

struct MeanwhileCase {
    const char *label;
    std::vector<std::string> args; // the run whose question waits
    std::string answers;           // its answers before the last one
    std::string asked;             // what it has shown when the other run comes
    std::string answer;            // its last answer
    std::vector<std::string> otherArgs;
    std::string otherInput;
    std::vector<Contact> afterOther; // the card file after the other run
    // The card file after the first run, when it changes it; none: refused.
    std::optional<std::vector<Contact>> after;
    std::string done = {}; // what it says then
    long openFiles = -1;   // when >= 0, how many descriptors the waiting run may have
};

std::vector<MeanwhileCase> meanwhileCases() {
    const std::vector<std::string> remove2 = {"--remove", "2"}, remove4 = {"--remove", "4"},
                                   edit2 = {"--edit", "2"}, edit3 = {"--edit", "3"};
    const std::vector<std::string> remove1 = {"--remove", "1"}, dialogue = {};
    const std::string askedEva = contactLine(2, eva) + ask;
    const std::vector<Contact> withoutEva = {jan, petr, iva},
                               corrected = {jan, evaNovotna, petr, iva},
                               withoutJan = {eva, petr, iva}, withoutIva = {jan, eva, petr},
                               appended = {jan, eva, petr, iva, petra};
    return {
        {"SameContactRemoved", remove2, "", askedEva, "a\n", remove2, "a\n", withoutEva,
         std::nullopt},
        {"SameContactCorrected", remove2, "", askedEva, "a\n", edit2, "\nNovotna\n\n\n", corrected,
         std::nullopt},
        // Contact 3 is another one now.
        {"EarlierContactRemoved", edit3, "\nNovy\n\n", contactLine(3, petr) + editPrompts(petr),
         "\n", remove1, "a\n", withoutJan, std::nullopt},
        {"LastContactRemoved", remove4, "", contactLine(4, iva) + ask, "a\n", remove4, "a\n",
         withoutIva, std::nullopt},
        // Contact 2 is still the one shown: it is removed where it stands now.
        {"LaterContactRemoved", remove2, "", askedEva, "a\n", remove4, "a\n", withoutIva,
         std::vector<Contact>{jan, petr}, "Smazano.\n"},
        // Six descriptors: the card file that the other run replaced is closed once the new
        // one is open, so that the new file and its folder still find one each.
        {"LaterContactRemovedSixDescriptors", remove2, "", askedEva, "a\n", remove4, "a\n",
         withoutIva, std::vector<Contact>{jan, petr}, "Smazano.\n", 6},
        {"ContactAppended", edit2, "\nNovotna\n\n", contactLine(2, eva) + editPrompts(eva), "\n",
         dialogue, typed(petra) + "\nNikdo\n", appended,
         std::vector<Contact>{jan, evaNovotna, petr, iva, petra}, "Ulozeno.\n"},
    };
}

class ChangedMeanwhile : public Scratch, public ::testing::WithParamInterface<MeanwhileCase> {};

TEST_P(ChangedMeanwhile, ChangedOnlyWhenStillTheContactShown) {
    const MeanwhileCase &c = GetParam();
    writeFile(card, records({jan, eva, petr, iva}));
    RunResult other;
    std::string leftByOther;
    std::map<std::string, std::string> folderAfterOther;
    RunOptions options = bounded(c.args, c.answers);
    options.openFilesLimit = c.openFiles;
    options.stages = {{c.asked, true,
                       [&] {
                           other = runProgram(dir, bounded(c.otherArgs, c.otherInput));
                           leftByOther = readFile(card);
                           folderAfterOther = snapshot(dir);
                       },
                       c.answer}};

    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.lateStages);
    EXPECT_EQ(0, other.status) << other.err;
    EXPECT_EQ(records(c.afterOther), leftByOther);
    if (c.after) {
        EXPECT_EQ(0, run.status);
        EXPECT_EQ(c.asked + c.done, run.out);
        EXPECT_EQ("", run.err);
        EXPECT_EQ(records(*c.after), readFile(card));
        EXPECT_EQ(leftByOther, readFile(card + "~"));
    } else {
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.asked, run.out);
        EXPECT_EQ("kamaradi: the card file changed meanwhile; nothing changed\n", run.err);
        EXPECT_EQ(folderAfterOther, snapshot(dir));
    }
}

INSTANTIATE_TEST_SUITE_P(Question, ChangedMeanwhile, ::testing::ValuesIn(meanwhileCases()),
                         labelOf<MeanwhileCase>);

} // namespace
