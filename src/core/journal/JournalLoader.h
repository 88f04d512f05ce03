#pragma once
// Reading journal files: in chunks of whole lines, straight into the grid
// (LoadJournalFile), or on a thread of its own while the window goes on
// (JournalLoad).
#include "core/journal/JournalGrid.h"

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

inline constexpr unsigned kJournalLineBuffer = 256;  // the old line buffer: 255 bytes a line

// The fields of one line read (zero-terminated Windows-1251 bytes): each is the
// text before the next ";", the search ending at a CR or the end of the text;
// at most seven. Returns how many were taken; the rest of `fields` is emptied.
int parseJournalLine(const char* line, std::array<QString, 7>& fields);

// A journal file opened for reading with no sharing (the writer's lines wait
// meanwhile), handing out its lines chunk by chunk.
class JournalFileReader {
public:
    JournalFileReader();
    ~JournalFileReader();
    JournalFileReader(const JournalFileReader&) = delete;
    JournalFileReader& operator=(const JournalFileReader&) = delete;

    // Only a plain file counts: a folder, a device or a pipe would read as
    // garbage, endlessly, or block. error names the file.
    bool open(const QString& path, QString* error);
    // The next lines, at most about maxBytes of them (at least one line when
    // any is left). False at the end of the file or on a read error.
    bool read(JournalChunk& chunk, size_t maxBytes);
    // The same into a chunk that keeps its bytes from one call to the next,
    // for a pass that holds no lines.
    bool readInto(JournalChunk& chunk, size_t maxBytes);
    bool failed() const { return !error_.isEmpty(); }
    const QString& error() const { return error_; }
    int64_t size() const { return size_; }
    int64_t position() const { return position_; }

private:
    class File;
    std::unique_ptr<File> file_;
    QString path_;
    QString error_;
    int64_t size_ = 0;
    int64_t position_ = 0;  // bytes handed out as lines
    std::string carry_;     // bytes read past the last whole line
    bool atEnd_ = false;
};

// Opens an existing file with no sharing; when that fails the grid is left as
// it is and the result is false (error says why, naming the file). Otherwise
// the grid becomes the header, then one numbered row per line read (blank and
// malformed lines included), or the empty row 1 for an empty file.
bool loadJournalFile(const std::string& path, JournalGrid& grid, QString* error = nullptr);

// Every line of a journal file in order, a block at a time, as LoadJournalFile
// would make them rows (the n-th line visited is row n), read through one
// small buffer and kept nowhere: a line lives until visit returns. False as
// LoadJournalFile; a read error ends the pass there, as it ends the load.
bool readJournalLines(const std::string& path, const std::function<void(std::span<const std::string_view> lines)>& visit,
                      QString* error = nullptr);

// A journal file read on a thread of its own: the grid empties at Start and
// gets the lines in chunks on this object's thread as they are read, so the
// first rows show at once and the window and the poll go on meanwhile.
// Entries written to the grid during the load come below the file's lines.
class JournalLoad : public QObject {
    Q_OBJECT
public:
    explicit JournalLoad(QObject* parent = nullptr);
    ~JournalLoad() override;  // cancels and waits for the thread

    // False (grid untouched, error naming the file) when the file cannot be
    // opened; otherwise the reading has begun.
    bool start(const QString& path, JournalGrid& grid, QString* error);
    // Stops reading; the lines read so far stay. Finished follows.
    void cancel();
    bool isRunning() const { return grid_ != nullptr; }
    const QString& path() const { return path_; }

signals:
    void progress(qint64 bytesRead, qint64 bytesTotal);
    // complete: the whole file is in the grid; otherwise cancelled, or a
    // read error (error names the file).
    void finished(bool complete, const QString& error);

private:
    void deliver(unsigned generation, std::shared_ptr<JournalChunk> chunk, qint64 done, qint64 total);
    void finish(unsigned generation, bool complete, const QString& error);
    void join();

    std::thread thread_;
    std::atomic<bool> cancel_{false};
    unsigned generation_ = 0;  // chunks of a cancelled load that still arrive are dropped
    JournalGrid* grid_ = nullptr;
    QString path_;
};
