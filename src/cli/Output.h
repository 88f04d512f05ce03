#pragma once
// What every command of stendzorva-cli prints, and how it ends.
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>

namespace cli {

constexpr int kOk = 0;      // done
constexpr int kFailed = 1;  // the stand, a port, a file or the database failed
constexpr int kUsage = 2;   // bad command line

// A line on stdout, flushed at once so a pipe sees it as it happens.
inline void Print(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline void PrintJson(const QJsonObject& object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline void Error(const QString& text)
{
    std::fprintf(stderr, "stendzorva-cli: %s\n", text.toUtf8().constData());
}

}  // namespace cli
