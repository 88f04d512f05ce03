#pragma once
// Reading a record query's answer: every cell is text that is checked before
// it is used, so no value the database holds can crash a reader. Shared by
// the record's queries.
#include "record/PgConnection.h"

#include <QRegularExpression>
#include <QString>
#include <optional>
#include <string>

namespace recordcells {

inline QString text(const PgResult& r, size_t row, size_t column)
{
    return QString::fromStdString(r.text(row, column));
}

inline long long number(const PgResult& r, size_t row, size_t column, long long fallback = 0)
{
    if (r.isNull(row, column))
        return fallback;
    bool ok = false;
    const long long v = QString::fromStdString(r.text(row, column)).toLongLong(&ok);
    return ok ? v : fallback;
}

inline bool flag(const PgResult& r, size_t row, size_t column)
{
    return r.text(row, column) == "t";
}

// The failed statement's error for the caller; nothing as the answer.
template <typename T>
std::optional<T> failed(const PgResult& r, std::string* error)
{
    if (error)
        *error = r.error;
    return std::nullopt;
}

// A table that a record of an older schema does not have yet.
inline bool undefinedTable(const PgResult& r)
{
    return r.sqlState == "42P01";
}

// A time bound as the record's questions take it: what the database reads
// as a timestamp ("2024-05-01", "2024-05-01 08:00"), or hours or days back
// from the server's now ("8h", "7d"). Two parameters, at most one of them set:
// the timestamp, or the interval.
struct TimeBound {
    std::optional<std::string> at;
    std::optional<std::string> back;
    bool set() const { return at || back; }
};

inline bool relativeTime(const std::string& text)
{
    static const QRegularExpression relative(QStringLiteral("^\\s*\\d{1,6}\\s*[hd]\\s*$"));
    return relative.match(QString::fromStdString(text)).hasMatch();
}

inline TimeBound timeBound(const std::string& text)
{
    static const QRegularExpression relative(QStringLiteral("^\\s*(\\d{1,6})\\s*([hd])\\s*$"));
    const auto m = relative.match(QString::fromStdString(text));
    if (m.hasMatch())
        return {std::nullopt, m.captured(1).toStdString() + (m.captured(2) == QLatin1String("h") ? " hours" : " days")};
    if (text.empty())
        return {};
    return {text, std::nullopt};
}

}  // namespace recordcells
