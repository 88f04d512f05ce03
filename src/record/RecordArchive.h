#pragma once
// Old months of the journal out of the record: written to a file that psql
// loads back, then dropped. The only way a line leaves the record.
#include <optional>
#include <string>
#include <vector>

class PgConnection;

struct ArchivedMonths {
    std::vector<std::string> months;  // "2024-03", oldest first
    long long lines = 0;
};

// The months before `before` ("YYYY-MM-01"): their lines written to path as
// SQL (COPY ... FROM stdin) and synced, then their partitions dropped in the
// same transaction that read them, so a failure anywhere loses nothing.
// Needs the schema owner's role.
std::optional<ArchivedMonths> archiveJournalMonths(PgConnection& db, const std::string& before,
                                                   const std::string& path, std::string* error = nullptr);

struct CompactedMonth {
    std::string month;  // "2024-03"
    long long keyBytesBefore = 0, keyBytesAfter = 0;
};
// The journal's months that are over (before the server's current month),
// each one's unique key built again once: while the stands ship, their
// journals append to it at as many places at once and its pages split half
// full; built again it is a quarter smaller. REINDEX CONCURRENTLY, so the
// stands ship on; each month marked as done, so a later run passes it by.
// Needs the schema owner's role.
std::optional<std::vector<CompactedMonth>> compactJournalMonths(PgConnection& db, std::string* error = nullptr);
