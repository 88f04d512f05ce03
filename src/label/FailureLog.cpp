/*
 * failureLine builds the one-line record, and appendFailure rotates the log when needed, then
 * appends the line with a single write() on an O_APPEND descriptor.
 */
#include "label/FailureLog.h"

#include "label/SerialText.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

const char* const kLabelLogName = "stendzorva-label.log";

namespace {

// 1 << 20 is 1048576 bytes. Rotation waits until the log is already larger, so the line that
// crosses the limit stays in the old file.
constexpr qint64 kRotateBytes = 1 << 20;

}  // namespace

QString failureLine(const QDateTime& when, Side side, const QByteArray& serial, int exitCode, const QString& reason)
{
    QString oneLine = reason;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QStringLiteral("%1 %2 SN=%3 exit=%4: %5")
        .arg(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), sideName(side), serialForLog(serial))
        .arg(exitCode)
        .arg(oneLine);
}

bool appendFailure(const QString& logPath, const QString& line)
{
    // A missing log has size 0 and is just created; if the rename fails, the line goes to the
    // current log.
    if (QFileInfo(logPath).size() > kRotateBytes) {
        QString old = logPath + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(logPath, old);
    }
    QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    int fd = ::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0)
        return false;
    ssize_t written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    ::close(fd);
    // A short write counts as a failure.
    return written == bytes.size();
}
