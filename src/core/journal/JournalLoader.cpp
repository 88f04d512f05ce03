/*
 * Reads journal files in chunks of whole lines and feeds them to a JournalGrid, either at once or
 * on a worker thread. JournalFileReader fills a chunk buffer with repeated reads, cuts it at line
 * ends and carries any trailing partial line into the next call. loadJournalFile builds a grid
 * aside between beginLoad and endLoad and hands it over with takeRows. readJournalLines reuses one
 * buffer and passes only views. JournalLoad posts each chunk back to its own thread, tagged with a
 * generation number so that late posts from an ended load are dropped; exactly one finish per load
 * calls endLoad.
 */
#include "core/journal/JournalLoader.h"

#include "core/journal/JournalBytes.h"
#include "core/platform/Cp1251.h"
#include "core/store/PosixFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// All seven fields are cleared first, so those past the count taken stay empty. strlen means the
// line must be zero-terminated.
int parseJournalLine(const char* line, std::array<QString, 7>& fields)
{
    for (QString& f : fields)
        f.clear();
    const std::string_view text(line, std::strlen(line));
    JournalFieldBounds bounds;
    const int taken = journalFieldsOf(text, bounds);
    for (int i = 0; i < taken; ++i)
        fields[i] = decodeCp1251(text.substr(bounds[i].first, bounds[i].second - bounds[i].first));
    return taken;
}

// ---- reader ---------------------------------------------------------------------

class JournalFileReader::File : public PosixFile {
public:
    using PosixFile::PosixFile;
    int handle() const { return fd(); }
};

JournalFileReader::JournalFileReader() = default;
JournalFileReader::~JournalFileReader() = default;

namespace {

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

bool JournalFileReader::open(const QString& path, QString* error)
{
    path_ = path;
    const std::string name = QFile::encodeName(path).toStdString();
    std::error_code ec;
    QString why;
    // An error in either check lands in ec and reads as false, so it is reported as the file being
    // absent or not a file.
    if (!std::filesystem::exists(name, ec))
        why = QStringLiteral("файла нет");
    else if (!std::filesystem::is_regular_file(name, ec))
        why = QStringLiteral("это не файл");
    if (why.isEmpty()) {
        file_ = std::make_unique<File>(name, FileAccess::Read, FileShare::None, FileCreate::OpenExisting,
                                       FileHint::SequentialScan);
        if (!file_->isOpen()) {
            // EWOULDBLOCK is reported as the file being busy in another program; any other code
            // gets the system's text.
            why = file_->lastError() == EWOULDBLOCK ? QStringLiteral("файл занят другой программой")
                                                    : systemError(static_cast<int>(file_->lastError()));
            file_.reset();
        }
    }
    if (!why.isEmpty()) {
        if (error)
            *error = QStringLiteral("Не удалось открыть файл журнала %1: %2").arg(native(path), why);
        return false;
    }
    struct stat st{};
    // A failing fstat leaves the size at 0, which only affects the progress total.
    size_ = ::fstat(file_->handle(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    position_ = 0;
    // State from a previous file is dropped, so one reader can be opened again.
    carry_.clear();
    atEnd_ = false;
    error_.clear();
    return true;
}

bool JournalFileReader::read(JournalChunk& chunk, size_t maxBytes)
{
    chunk = JournalChunk{};
    return readInto(chunk, maxBytes);
}

bool JournalFileReader::readInto(JournalChunk& chunk, size_t maxBytes)
{
    chunk.size = 0;
    chunk.starts.clear();
    if (!file_ || (atEnd_ && carry_.empty()) || failed())
        return false;
    // The buffer is at least one longest line plus a byte: a maxBytes of 0 becomes
    // kJournalMaxLineBytes + 1.
    maxBytes = std::max(maxBytes, kJournalMaxLineBytes + 1);
    // The buffer is reused only when the size is unchanged. read() starts from an empty chunk, so
    // each of its chunks owns fresh bytes that can be moved into the grid.
    if (!chunk.bytes || chunk.capacity != maxBytes) {
        chunk.capacity = maxBytes;
        chunk.bytes = allocateJournalBytes(chunk.capacity);
    }
    char* data = chunk.bytes.get();
    size_t have = carry_.size();
    std::memcpy(data, carry_.data(), have);
    carry_.clear();
    // Short reads are continued and EINTR is retried until the buffer is full or a read returns 0.
    while (have < chunk.capacity && !atEnd_) {
        const ssize_t got = ::read(file_->handle(), data + have, chunk.capacity - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error_ = QStringLiteral("Ошибка чтения файла журнала %1: %2").arg(native(path_), systemError(errno));
            return false;
        }
        if (got == 0)
            atEnd_ = true;
        have += static_cast<size_t>(got);
    }
    size_t at = 0;
    while (at < have) {
        // 0 means no whole line is left in the rest; atEnd_ tells it whether more bytes can still
        // follow.
        const size_t length = journalLineLength(data + at, have - at, atEnd_);
        if (length == 0)
            break;
        chunk.starts.push_back(static_cast<uint32_t>(at));
        at += length;
    }
    carry_.assign(data + at, have - at);
    chunk.size = at;
    // Only bytes handed out as lines are counted, so progress never includes the carried tail.
    position_ += static_cast<int64_t>(at);
    return !chunk.starts.empty() || !carry_.empty();
}

bool loadJournalFile(const std::string& path, JournalGrid& grid, QString* error)
{
    JournalFileReader reader;
    if (!reader.open(QFile::decodeName(QByteArray::fromStdString(path)), error))
        return false;
    // Built aside and handed over at once: one view update for any length.
    JournalGrid loaded;
    loaded.beginLoad();
    JournalChunk chunk;
    // read() resets the chunk on each call, so the moved-from chunk is ready for the next one.
    while (reader.read(chunk, 4u << 20))
        loaded.addLoadedLines(std::move(chunk));
    loaded.endLoad();
    // A read error still hands over the lines read so far and returns true; only error tells of
    // it.
    if (reader.failed() && error)
        *error = reader.error();
    grid.takeRows(loaded);
    return true;
}

bool readJournalLines(const std::string& path, const std::function<void(std::span<const std::string_view> lines)>& visit,
                      QString* error)
{
    JournalFileReader reader;
    if (!reader.open(QFile::decodeName(QByteArray::fromStdString(path)), error))
        return false;
    // One buffer for the whole file, small enough to stay in the cache
    // between the read and the pass over its lines.
    JournalChunk chunk;
    std::vector<std::string_view> lines;
    // The views point into the reused buffer, which the next readInto overwrites.
    while (reader.readInto(chunk, 256u << 10)) {
        const char* data = chunk.bytes.get();
        const size_t count = chunk.starts.size();
        lines.clear();
        for (size_t i = 0; i < count; ++i) {
            const size_t end = i + 1 < count ? chunk.starts[i + 1] : chunk.size;
            lines.emplace_back(data + chunk.starts[i], end - chunk.starts[i]);
        }
        visit(lines);
    }
    if (reader.failed() && error)
        *error = reader.error();
    return true;
}

// ---- load on a thread -----------------------------------------------------------

JournalLoad::JournalLoad(QObject* parent)
    : QObject(parent)
{
}

JournalLoad::~JournalLoad()
{
    // The flag is set before the join so the thread's loop stops at its next check. endLoad is
    // called here because the queued finish will never run.
    cancel_ = true;
    join();
    if (grid_)
        grid_->endLoad();
}

void JournalLoad::join()
{
    if (thread_.joinable())
        thread_.join();
}

bool JournalLoad::start(const QString& path, JournalGrid& grid, QString* error)
{
    auto reader = std::make_shared<JournalFileReader>();
    if (!reader->open(path, error))
        return false;
    // A running load ends first, with finished(false).
    if (grid_)
        cancel();
    // This waits out a thread that may still be running although its finish was already handled.
    cancel_ = true;
    join();
    cancel_ = false;
    const unsigned generation = ++generation_;
    grid_ = &grid;
    path_ = path;
    grid.beginLoad();
    // The reader is shared so it outlives start. The chunk goes into a shared_ptr because the
    // queued lambda must be copyable.
    thread_ = std::thread([this, reader, generation] {
        // A small first chunk: the first rows show at once.
        size_t chunkBytes = 256u << 10;
        JournalChunk chunk;
        while (!cancel_ && reader->read(chunk, chunkBytes)) {
            auto shared = std::make_shared<JournalChunk>(std::move(chunk));
            const qint64 done = reader->position();
            const qint64 total = reader->size();
            QMetaObject::invokeMethod(
                this, [this, generation, shared, done, total] { deliver(generation, shared, done, total); },
                Qt::QueuedConnection);
            // Only the first chunk is small; later chunks are 4 MiB.
            chunkBytes = 4u << 20;
        }
        const bool complete = !cancel_ && !reader->failed();
        const QString error = reader->error();
        QMetaObject::invokeMethod(
            this, [this, generation, complete, error] { finish(generation, complete, error); },
            Qt::QueuedConnection);
    });
    return true;
}

void JournalLoad::cancel()
{
    if (!grid_)
        return;
    cancel_ = true;
    join();
    // finish raises generation_, so the finish the thread posted itself is dropped when it
    // arrives.
    finish(generation_, false, QString());
}

void JournalLoad::deliver(unsigned generation, std::shared_ptr<JournalChunk> chunk, qint64 done, qint64 total)
{
    // Posts from an earlier or already finished load are ignored.
    if (generation != generation_ || !grid_)
        return;
    grid_->addLoadedLines(std::move(*chunk));
    emit progress(done, total);
}

void JournalLoad::finish(unsigned generation, bool complete, const QString& error)
{
    if (generation != generation_ || !grid_)
        return;
    ++generation_;  // what the thread still posts belongs to a finished load
    // The thread has posted this finish as its last act, so the join waits at most for it to exit.
    join();
    grid_->endLoad();
    grid_ = nullptr;
    emit finished(complete, error);
}
