// The state --sync keeps in DIR/.kamaradi-sync: its bytes as its header lays them out,
// read back as written, and every way it can be broken refused.
#include "support.hpp"
#include "sync_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Gives each test a scratch folder with an open descriptor on it, since the sync state is opened
// relative to a directory and not by a path. Entries go two ways from the same values: `entryOf`
// builds the struct that the writer takes, `entryBytes` spells out the bytes by hand, so writer
// and reader are each held to the layout and not just to each other. `readAll` turns a whole
// state, or its refusal, into one string that a test can compare.
class SyncState : public Scratch {
  protected:
    void SetUp() override { directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY); }
    // The base's TearDown has to be called from here, since this override replaces it; it removes
    // the folder, after the descriptor on it is closed.
    void TearDown() override {
        close(directory);
        Scratch::TearDown();
    }

    // The numbers have a different byte in nearly every place, so swapped fields or a wrong byte
    // order show; -2 checks that the time keeps its sign. They must stay equal to those in
    // `entryBytes`.
    SyncStateEntry entryOf(const char *name, const char *uid, unsigned char fill) {
        SyncStateEntry entry = {};
        memset(entry.record, fill, recordSize);
        entry.file = {0x0102030405060708u, -2, 999999999u, 0x1112131415161718u};
        entry.contentHash = 0x2122232425262728u;
        entry.nameLength = strlen(name);
        // The + 1 copies the terminator too, which the struct's texts have and the file's do not.
        memcpy(entry.name, name, entry.nameLength + 1);
        entry.uidLength = strlen(uid);
        memcpy(entry.uid, uid, entry.uidLength + 1);
        return entry;
    }

    void writeState(const std::string &bytes) { writeFile(dir + "/.kamaradi-sync", bytes); }

    // Reads the state to its end: the names of its entries, or "broken: REASON".
    std::string readAll() {
        // Static, so the reader keeps what the last call left in it; each call opens it anew
        // before reading.
        static SyncStateReader reader;
        Failure failure = {};
        if (!openSyncState(directory, "vdir", &reader, &failure))
            return std::string("broken: ") + failure.reason;
        std::string names;
        static SyncStateEntry entry;
        for (;;) {
            // Set afresh for each entry, so that `ended` is true only when this very read met the
            // end.
            off_t offset = 0;
            bool ended = false;
            if (!readSyncEntry(&reader, &entry, &offset, &ended, &failure)) {
                closeSyncState(&reader);
                return std::string("broken: ") + failure.reason;
            }
            if (ended) break;
            // An entry without a UID still leaves its separators, as in "kamaradi-00-0.vcf|;".
            names += std::string(entry.name) + "|" + entry.uid + ";";
        }
        closeSyncState(&reader);
        return names;
    }

    int directory = -1;
};

// One entry's bytes as the layout has them.
std::string entryBytes(const std::string &name, const std::string &uid, unsigned char fill) {
    std::string bytes(recordSize, static_cast<char>(fill));
    bytes += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8); // size
    bytes += std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8); // mtime -2
    bytes += std::string("\xff\xc9\x9a\x3b", 4);                 // 999999999 ns
    bytes += std::string("\x18\x17\x16\x15\x14\x13\x12\x11", 8); // inode
    bytes += std::string("\x28\x27\x26\x25\x24\x23\x22\x21", 8); // content hash
    bytes += std::string(1, static_cast<char>(name.size())) + std::string(1, '\0');
    bytes += std::string(1, static_cast<char>(uid.size())) + std::string(1, '\0');
    return bytes + name + uid;
}

const std::string magic = "kamaradi-sync 1\n";

TEST_F(SyncState, WrittenInItsLayoutAndReadBack) {
    static SyncStateWriter writer;
    int fd = open((dir + "/.kamaradi-sync").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    startSyncState(&writer, fd);
    putSyncEntry(&writer, entryOf("a.vcf", "urn:uuid:1", 0x41));
    putSyncEntry(&writer, entryOf("kamaradi-00-0.vcf", "", 0x42));
    ASSERT_TRUE(finishSyncState(&writer));
    close(fd);
    // Compared with the hand-made bytes before any reading, so that a mistake the writer and
    // reader share cannot hide.
    EXPECT_EQ(readFile(dir + "/.kamaradi-sync"), magic + entryBytes("a.vcf", "urn:uuid:1", 0x41) +
                                                     entryBytes("kamaradi-00-0.vcf", "", 0x42));
    EXPECT_EQ(readAll(), "a.vcf|urn:uuid:1;kamaradi-00-0.vcf|;");

    // Each field read back, and an entry read again by its offset.
    static SyncStateReader reader;
    static SyncStateEntry entry;
    Failure failure = {};
    ASSERT_TRUE(openSyncState(directory, "vdir", &reader, &failure));
    off_t first = 0, second = 0;
    bool ended = false;
    ASSERT_TRUE(readSyncEntry(&reader, &entry, &first, &ended, &failure));
    ASSERT_TRUE(readSyncEntry(&reader, &entry, &second, &ended, &failure));
    // The first entry starts right after the 16 bytes of the magic.
    EXPECT_EQ(first, static_cast<off_t>(magic.size()));
    // Reading by offset also moves the place where sequential reading goes on: after going back to
    // the first entry, the next read gives the second one again, and the one after that meets the
    // end.
    ASSERT_TRUE(readSyncEntryAt(&reader, first, &entry, &failure));
    SyncStateEntry expected = entryOf("a.vcf", "urn:uuid:1", 0x41);
    EXPECT_EQ(memcmp(entry.record, expected.record, recordSize), 0);
    EXPECT_TRUE(sameIdentity(entry.file, expected.file));
    EXPECT_EQ(entry.contentHash, expected.contentHash);
    EXPECT_STREQ(entry.name, "a.vcf");
    ASSERT_TRUE(readSyncEntry(&reader, &entry, &second, &ended, &failure));
    EXPECT_STREQ(entry.name, "kamaradi-00-0.vcf");
    ASSERT_TRUE(readSyncEntry(&reader, &entry, &second, &ended, &failure));
    EXPECT_TRUE(ended);
    closeSyncState(&reader);
}

TEST_F(SyncState, MissingIsAFirstSync) {
    EXPECT_EQ(readAll(), "");
}

TEST_F(SyncState, EveryBrokenFormRefused) {
    // The rows cut this valid entry: 100 bytes end inside the record, and leaving out the last two
    // takes the UID "u" and the final "f" of the name.
    const std::string whole = entryBytes("a.vcf", "u", 1);
    const std::string broken = "broken: not a sync state of this program; remove it to start anew";
    const struct {
        const char *what;
        // A string and not a C text, because the bytes hold zeros, which would end a C text early.
        std::string bytes;
    } rows[] = {
        {"another magic", "kamaradi-sync 2\n" + whole},
        {"a magic cut short", magic.substr(0, 10)},
        {"an entry cut short in its fixed part", magic + whole.substr(0, 100)},
        {"an entry cut short in its name", magic + whole.substr(0, whole.size() - 2)},
        {"a name of no bytes", magic + entryBytes("", "u", 1)},
        {"a name with a slash", magic + entryBytes("../a.vcf", "u", 1)},
        {"a name with a zero byte", magic + entryBytes(std::string("a\0b.vcf", 7), "u", 1)},
        {"a name that is no contact's: not ending in .vcf", magic + entryBytes("kamaradi.dat", "u", 1)},
        {"a name that is no contact's: starting with a dot",
         magic + entryBytes(".kamaradi-sync.vcf", "u", 1)},
        {"a name that is no contact's: .vcf alone", magic + entryBytes(".vcf", "u", 1)},
    };
    for (const auto &row : rows) {
        writeState(row.bytes);
        EXPECT_EQ(readAll(), broken) << row.what;
    }
    // The magic alone is a valid state with no entries, and reads the same as a missing file.
    writeState(magic);
    EXPECT_EQ(readAll(), "") << "no entry";
}

} // namespace
