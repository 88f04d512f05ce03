#pragma once
// What every command of stendzorva-cli prints, and how it ends: the one place
// that writes to stdout and stderr, so the commands only choose the words.
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace cli {

constexpr int kOk = 0;      // done
constexpr int kFailed = 1;  // the stand, a port, a file or the database failed
constexpr int kUsage = 2;   // bad command line
constexpr int kRefused = 77;  // no one signed in for a service command, or not allowed (sysexits' EX_NOPERM)

// The journal's fields as JSON names them, in the order of a line.
inline constexpr const char* kJournalFieldNames[] = {"date", "time", "serial", "action", "current", "result", "stand"};

// A line on stdout, flushed at once so a pipe sees it as it happens.
inline void print(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Lines that are ready together (a report), written with one flush.
inline void printLines(const QStringList& lines)
{
    for (const QString& line : lines) {
        std::fputs(line.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

inline void printJson(const QJsonObject& object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline void error(const QString& text)
{
    std::fprintf(stderr, "stendzorva-cli: %s\n", text.toUtf8().constData());
}

// A note on stderr that is not an error, without the program's name.
inline void note(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

// Says what went wrong; the exit status of a failure.
inline int fail(const QString& text)
{
    error(text);
    return kFailed;
}

// Says what is wrong with the command line; the exit status of bad usage.
inline int usage(const QString& text)
{
    error(text);
    std::fputs("Try 'stendzorva-cli --help'.\n", stderr);
    return kUsage;
}

inline int usage(const std::string& text)
{
    return usage(QString::fromStdString(text));
}

// A bar on stderr, only when it is a terminal.
class ProgressBar {
public:
    ProgressBar(const char* what, bool enabled) : what_(what), enabled_(enabled && isatty(STDERR_FILENO)) {}
    ~ProgressBar() { done(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void show(long long done, long long total)
    {
        if (!enabled_ || total <= 0)
            return;
        const int width = 30;
        const int filled = static_cast<int>(done * width / total);
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == lastPercent_)
            return;
        lastPercent_ = percent;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '-');
        std::fprintf(stderr, "\r%s [%s] %3d%% %lld/%lld", what_, bar.c_str(), percent, done, total);
        std::fflush(stderr);
        shown_ = true;
    }
    void done()
    {
        if (shown_)
            std::fputc('\n', stderr);
        shown_ = false;
    }

private:
    const char* what_;
    bool enabled_;
    bool shown_ = false;
    int lastPercent_ = -1;
};

// A count that rewrites itself on stderr ("backfill 20000 lines, 12%"), only
// when it is a terminal; ends its line when done.
class ProgressCount {
public:
    explicit ProgressCount(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)) {}
    ~ProgressCount() { done(); }
    ProgressCount(const ProgressCount&) = delete;
    ProgressCount& operator=(const ProgressCount&) = delete;
    void show(const QString& text)
    {
        if (enabled_)
            std::fprintf(stderr, "\r%s", text.toUtf8().constData());
    }
    void done()
    {
        if (enabled_)
            std::fputc('\n', stderr);
        enabled_ = false;
    }

private:
    bool enabled_;
};

}  // namespace cli
