#pragma once
// Production figures of one journal file: how many boards were programmed,
// failed their programming and passed their test.
#include <QString>
#include <map>
#include <string>

struct JournalStats {
    long long lines = 0;
    long long programmed = 0;        // "Программирование" OK
    long long reprogrammed = 0;      // "Повтор програм." OK
    long long failedProgramming = 0; // "Программирование" with "Ошибка <code>"
    long long passed = 0;            // "Тестирование" OK
    long long other = 0;             // lines of no known kind (damaged, foreign)
    long long distinctPassed = 0;    // serial numbers that passed at least once
    QString first;                   // "date time" of the first and the last line with a date
    QString last;
    std::map<QString, long long> failuresByResult;  // "Ошибка 7" -> count
    std::map<QString, long long> passedByStand;     // stand number text -> count
};

// False (with the reason) when the file cannot be read.
bool ReadJournalStats(const std::string& path, JournalStats& stats, QString* error);
