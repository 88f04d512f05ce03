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
