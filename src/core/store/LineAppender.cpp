#include "core/store/LineAppender.h"

#include "core/store/AppendFile.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <unistd.h>

namespace {

QString qtName(const std::string& name)
{
    return QFile::decodeName(QByteArray::fromStdString(name));
}

}  // namespace

LineAppender::LineAppender(std::string fileName, std::string lineEnd, HalfLine halfLine)
    : fileName_(std::move(fileName))
    , lineEnd_(std::move(lineEnd))
{
    if (halfLine == HalfLine::Cut)
        cutHalfLine();
    loadPendingFile();
    if (pending_.empty())
        return;
    // Killed after its lines reached the file but before the side file went:
    // they are at the file's end already, and must not come twice.
    if (fileEndsWith(pendingBlock())) {
        pending_.clear();
        removePendingFile();
        return;
    }
    tryAppendPending();
}

LineAppender::~LineAppender()
{
    flush();
}

bool LineAppender::append(std::string line)
{
    pending_.push_back(std::move(line));
    return tryAppendPending();
}

bool LineAppender::flush()
{
    return pending_.empty() || tryAppendPending();
}

std::string LineAppender::pendingBlock() const
{
    std::string block;
    for (const std::string& line : pending_)
        block += line;
    return block;
}

bool LineAppender::tryAppendPending()
{
    const std::string block = pendingBlock();
    // The side file holds the very block about to be written, so that a kill
    // after the write and before the side file goes leaves a file that ends
    // with it, and the next appender does not write those lines again.
    if (pendingFileHasLines_)
        savePendingFile();
    bool written = false;
    {
        AppendFile file(fileName_);
        if (file.isOpen()) {
            written = file.write(block.data(), static_cast<uint32_t>(block.size())) && file.sync();
            if (!written && file.bytesWritten() > 0) {
                // Take back a partial block, so no half line stays behind
                // and the retry does not write a line twice.
                file.seek(-static_cast<int32_t>(file.bytesWritten()), FileOrigin::Current);
                file.truncate();
                file.sync();
            }
        }
    }
    if (!written) {
        savePendingFile();
        return false;
    }
    pending_.clear();
    removePendingFile();
    return true;
}

void LineAppender::removePendingFile()
{
    if (!pendingFileHasLines_)
        return;
    const QString side = qtName(pendingFileName());
    // A side file that cannot go would bring its lines back twice at the
    // next start; emptying it in place keeps them out.
    if (!QFile::remove(side)) {
        QFile f(side);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.close();
    }
    pendingFileHasLines_ = false;
}

bool LineAppender::savePendingFile()
{
    const std::string block = pendingBlock();
    QSaveFile file(qtName(pendingFileName()));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(block.data(), static_cast<qint64>(block.size())) != static_cast<qint64>(block.size()) ||
        !file.commit())
        return false;
    pendingFileHasLines_ = true;
    return true;
}

void LineAppender::loadPendingFile()
{
    QFile file(qtName(pendingFileName()));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray all = file.readAll();
    file.close();
    pendingFileHasLines_ = !all.isEmpty();
    const QByteArray end = QByteArray::fromStdString(lineEnd_);
    qsizetype start = 0;
    while (start < all.size()) {
        const qsizetype at = all.indexOf(end, start);
        std::string line;
        if (at < 0) {
            // A tail without its line end still is a line; it gets one.
            line.assign(all.constData() + start, static_cast<size_t>(all.size() - start));
            line += lineEnd_;
            start = all.size();
        } else {
            line.assign(all.constData() + start, static_cast<size_t>(at + end.size() - start));
            start = at + end.size();
        }
        pending_.push_back(std::move(line));
    }
}

bool LineAppender::fileEndsWith(const std::string& block) const
{
    QFile file(qtName(fileName_));
    if (!file.open(QIODevice::ReadOnly) || file.size() < static_cast<qint64>(block.size()))
        return false;
    if (!file.seek(file.size() - static_cast<qint64>(block.size())))
        return false;
    return file.read(static_cast<qint64>(block.size())).toStdString() == block;
}

void LineAppender::cutHalfLine()
{
    // Under the writers' lock, so nobody appends while the tail is looked at.
    AppendFile lock(fileName_);
    if (!lock.isOpen())
        return;
    QFile file(qtName(fileName_));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 size = file.size();
    const QByteArray end = QByteArray::fromStdString(lineEnd_);
    constexpr qint64 kChunk = 64 * 1024;
    qint64 keep = 0;  // bytes up to the last line end
    for (qint64 to = size; to > 0;) {
        const qint64 from = std::max<qint64>(to - kChunk, 0);
        // The chunk reaches a line end's length past `to`, so an end that
        // straddles two chunks is found whole.
        const qint64 length = std::min<qint64>(size, to + end.size() - 1) - from;
        if (!file.seek(from))
            return;
        const QByteArray chunk = file.read(length);
        const qsizetype at = chunk.lastIndexOf(end);
        if (at >= 0) {
            keep = from + at + end.size();
            break;
        }
        to = from;
    }
    if (keep == size)
        return;
    if (::ftruncate(lock.fd(), keep) == 0)
        lock.sync();
}
