// Several runs appending to one card file at the same time: no contact is lost, doubled,
// torn or interleaved, and each run's listing shows only whole contacts.

#include "expected.hpp"
#include "run_program.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

constexpr int runs = 4;
constexpr int perRun = 400;
constexpr int rounds = 3;

const std::string prompts = "Jmeno:Prijmeni:Datum narozeni (dd-mm-rrrr):Tel:";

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

TEST(Concurrency, FourRunsAppendingAtOnceLoseNothing) {
    struct Scratch {
        std::string dir = makeScratchDir();
        ~Scratch() { removeDir(dir); }
    } scratch;
    const std::string &dir = scratch.dir;
    std::string card = dir + "/kamaradi.dat";
    std::map<std::string, int> seen;       // every record typed so far, and how often it is stored
    std::unordered_set<std::string> known; // how each of them is shown

    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> inputs(runs), expectedStart(runs);
        for (int run = 0; run < runs; run++) {
            for (int i = 0; i < perRun; i++) {
                Contact c = contactOf(round, run, i);
                inputs[run] += typed(c);
                expectedStart[run] += prompts;
                seen[record(c)] = 0;
                known.insert(shown(c));
            }
            // Complete lines to the end, so that no run waits for the end of its input: a
            // sibling forked at the same moment may hold this run's input pipe open.
            Contact first = contactOf(round, run, 0);
            inputs[run] += "\n" + first.sname + "\n";
            expectedStart[run] += "Jmeno:Zadejte hledane prijmeni:Nalezen:\n" + shown(first);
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
                << "after the prompts: " << r.out.substr(perRun * prompts.size(), 200);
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

} // namespace
