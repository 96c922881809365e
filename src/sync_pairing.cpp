#include "sync_pairing.hpp"

#include "record_hash.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

uint32_t fieldHash(const unsigned char *bytes, size_t length) {
    uint32_t hash = 0x811C9DC5u;
    for (size_t k = 0; k < length; k++) hash = (hash ^ bytes[k]) * 0x01000193u;
    return hash;
}

// The hashes of one side's records with their places, sorted: where a hash comes next.
using Places = std::vector<std::pair<uint64_t, size_t>>;

Places placesOf(const RecordKey *keys, size_t count) {
    Places places(count);
    for (size_t k = 0; k < count; k++) places[k] = {keys[k].hash, k};
    std::sort(places.begin(), places.end());
    return places;
}

// The first place after `after` that holds `hash`, or SIZE_MAX.
size_t nextPlace(const Places &places, uint64_t hash, size_t after) {
    auto found = std::lower_bound(places.begin(), places.end(), std::make_pair(hash, after + 1));
    return found != places.end() && found->first == hash ? found->second : SIZE_MAX;
}

constexpr size_t pairingWindow = 64;

// Pairs the old records [oldFrom, oldTo) with the current ones [currentFrom, currentTo),
// none of them equal, by their shared fields. A gap closed by equal records (`closed`)
// holds no addition, as whatever adds appends: when both sides hold as many records
// there, none was removed either, and each is its old one edited, however much.
void pairGap(const RecordKey *old, size_t oldFrom, size_t oldTo, const RecordKey *current,
             size_t currentFrom, size_t currentTo, bool closed, uint32_t *oldPair,
             uint32_t *currentPair) {
    if (closed && oldTo - oldFrom == currentTo - currentFrom) {
        for (size_t k = 0; k < oldTo - oldFrom; k++) {
            oldPair[oldFrom + k] = static_cast<uint32_t>(currentFrom + k);
            currentPair[currentFrom + k] = static_cast<uint32_t>(oldFrom + k);
        }
        return;
    }
    size_t a = oldFrom;
    for (size_t b = currentFrom; b < currentTo && a < oldTo; b++) {
        size_t limit = std::min(oldTo, a + pairingWindow);
        size_t best = SIZE_MAX;
        for (size_t k = a; k < limit && best == SIZE_MAX; k++)
            if (sharedFields(old[k], current[b]) >= 2) best = k;
        if (best == SIZE_MAX) continue; // an addition
        if (best + 1 < limit &&
            sharedFields(old[best + 1], current[b]) > sharedFields(old[best], current[b]))
            best++;
        oldPair[best] = static_cast<uint32_t>(b);
        currentPair[b] = static_cast<uint32_t>(best);
        a = best + 1;
    }
}

} // namespace

RecordKey keyOfRecord(const unsigned char *record, unsigned char *normalized) {
    kontakt contact;
    decodeRecord(record, &contact);
    unsigned char fields[recordSize];
    encodeRecord(contact, fields);
    if (normalized != nullptr) memcpy(normalized, fields, recordSize);
    RecordKey key;
    key.hash = hashRecord(fields);
    key.fields[0] = fieldHash(fields + nameAt, textSize);
    key.fields[1] = fieldHash(fields + snameAt, textSize);
    key.fields[2] = fieldHash(fields + denAt, 12);
    key.fields[3] = getLittleEndian(fields + telefonAt);
    return key;
}

int sharedFields(const RecordKey &a, const RecordKey &b) {
    int shared = 0;
    for (int k = 0; k < 4; k++) shared += a.fields[k] == b.fields[k];
    return shared;
}

void pairRecords(const RecordKey *old, size_t n, const RecordKey *current, size_t m,
                 uint32_t *oldPair, uint32_t *currentPair) {
    std::fill(oldPair, oldPair + n, unpaired);
    std::fill(currentPair, currentPair + m, unpaired);
    // Built only when the two sides first disagree: a sync with nothing changed needs none.
    Places oldPlaces, currentPlaces;
    bool indexed = false;
    size_t i = 0, j = 0, oldGap = 0, currentGap = 0;
    while (i < n && j < m) {
        if (old[i].hash == current[j].hash) {
            pairGap(old, oldGap, i, current, currentGap, j, true, oldPair, currentPair);
            oldPair[i] = static_cast<uint32_t>(j);
            currentPair[j] = static_cast<uint32_t>(i);
            oldGap = ++i;
            currentGap = ++j;
            continue;
        }
        if (!indexed) {
            oldPlaces = placesOf(old, n);
            currentPlaces = placesOf(current, m);
            indexed = true;
        }
        size_t p = nextPlace(oldPlaces, current[j].hash, i);
        size_t q = nextPlace(currentPlaces, old[i].hash, j);
        if (q == SIZE_MAX || (p != SIZE_MAX && p - i <= q - j)) {
            if (p == SIZE_MAX) {
                i++;
                j++;
            } else {
                i = p;
            }
        } else if (sharedFields(old[i], current[j]) >= 2) {
            // Passing over current records leaves them between two matches, where none
            // can be an addition: this one is old[i] edited (a repeated contact's first).
            i++;
            j++;
        } else {
            j = q;
        }
    }
    pairGap(old, oldGap, n, current, currentGap, m, false, oldPair, currentPair);
}
