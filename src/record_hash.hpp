// The 64-bit FNV-1a hash of a record's 120 bytes, the first part of the UID its vCard
// carries: the same for the same bytes from one run to the next, whatever the machine.
// Also the same hash of any bytes, as --sync keeps it of a file's bytes and of a name.
#pragma once

#include <cstddef>
#include <cstdint>

// The 64-bit FNV-1a hash of `length` bytes, one at a time.
uint64_t hashBytes(const void *bytes, size_t length);

// The hash of a record's 120 bytes: hashBytes of them, found faster.
uint64_t hashRecord(const unsigned char *record);

// The hashes of `count` records one after another, each as hashRecord's, at `hashes`:
// several records at a time, much faster than one by one.
void hashRecords(const unsigned char *records, size_t count, uint64_t *hashes);
