#pragma once
// Appends whole lines to a file that other programs may hold: the journal,
// the tests file. Each call writes every waiting line and the new one with a
// single write and syncs it to disk before it returns. A file that cannot be
// opened (locked by another program, no rights, folder gone) does not lose
// the line: it waits in memory, in order, and is written ahead of the next
// one or by flush(). While lines wait they are also kept in the side file
// fileName + ".pending" (when that can be written), which the next appender
// on the same file writes first, so a close or crash keeps them.
#include <string>
#include <vector>

inline constexpr const char* kPendingSuffix = ".pending";

class LineAppender {
public:
    // A kill in the middle of a long write may leave part of it in the file.
    // Cut: the next appender takes such a tail off before it writes (the
    // lines it came from are still waiting in the side file). Keep: the file
    // is never changed but by appending, as the journal has always been.
    enum class HalfLine { Keep, Cut };
    // lineEnd ends every line ("\r\n", "\n"): the side file is read back by it.
    LineAppender(std::string fileName, std::string lineEnd, HalfLine halfLine = HalfLine::Keep);
    ~LineAppender();  // flush()
    LineAppender(const LineAppender&) = delete;
    LineAppender& operator=(const LineAppender&) = delete;

    // line ends in lineEnd. True when it and everything before it is in the file.
    bool append(std::string line);
    // Tries the waiting lines again; true when nothing waits any more.
    bool flush();

    int pendingCount() const { return static_cast<int>(pending_.size()); }
    const std::string& fileName() const { return fileName_; }
    std::string pendingFileName() const { return fileName_ + kPendingSuffix; }

private:
    bool tryAppendPending();
    bool savePendingFile();
    void loadPendingFile();
    void removePendingFile();
    bool fileEndsWith(const std::string& block) const;
    void cutHalfLine();
    std::string pendingBlock() const;

    std::string fileName_;
    std::string lineEnd_;
    std::vector<std::string> pending_;  // whole lines, their ends included, oldest first
    bool pendingFileHasLines_ = false;  // the side file exists and must go once written
};
