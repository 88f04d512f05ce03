/*
 * Reads a journal file line by line, splits each line into seven fields with ParseJournalLine and
 * counts it into JournalStats by its action (field 3) and result (field 5). Fields 0 and 1 give
 * the date span, and field 2 the serial numbers of passed tests, gathered in a set for the
 * distinct count. The stats are reset only once the file has opened; a read error mid-file returns
 * false with the counts made so far.
 */
#include "core/journal/JournalStats.h"

#include "core/journal/JournalLoader.h"

#include <QFile>
#include <array>
#include <set>

bool ReadJournalStats(const std::string& path, JournalStats& stats, QString* error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    stats = JournalStats{};
    std::set<QString> passedSerials;
    std::array<QString, 7> f;
    const QString ok = QStringLiteral("OK");
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.isEmpty())
            break;
        ++stats.lines;
        line.append('\0');
        ParseJournalLine(line.constData(), f);
        const QString& action = f[3];
        const QString& result = f[5];
        if (!f[0].isEmpty()) {
            const QString when = f[0] + QLatin1Char(' ') + f[1];
            if (stats.first.isEmpty())
                stats.first = when;
            stats.last = when;
        }
        // The checks run in this order, so a "Программирование" line whose result is neither "OK"
        // nor starts with "Ошибка" lands in other.
        if (action == QStringLiteral("Программирование") && result == ok) {
            ++stats.programmed;
        } else if (action == QStringLiteral("Повтор програм.") && result == ok) {
            ++stats.reprogrammed;
        } else if (action == QStringLiteral("Программирование") && result.startsWith(QStringLiteral("Ошибка"))) {
            ++stats.failedProgramming;
            ++stats.failuresByResult[result];
        } else if (action == QStringLiteral("Тестирование") && result == ok) {
            ++stats.passed;
            ++stats.passedByStand[f[6]];
            passedSerials.insert(f[2]);
        } else {
            ++stats.other;
        }
    }
    // An empty readLine ends the loop both at a real end and on a read error, so the device's
    // error state is what tells them apart.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    stats.distinctPassed = static_cast<long long>(passedSerials.size());
    return true;
}
