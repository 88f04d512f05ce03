#pragma once
// The contract with the external label programs: one start per label, the
// program's name and the single argument "SN=<text>", no shell, no wait.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

struct LabelLaunch {
    QString program;    // path of the program to start
    QStringList arguments;
};

// Starts a program detached; false when it could not be started.
using LabelLauncher = std::function<bool(const LabelLaunch&)>;

extern const char* const kLabelPresenceFile;  // "LblPrint.exe", looked for in the current folder
extern const char* const kRightLabelProgram;  // "LblPrintR.exe"
extern const char* const kLeftLabelProgram;   // "LblPrint.exe"

// The program is looked up in the current folder, the program's folder, then PATH.
QString resolveLabelProgram(const QString& name, const QString& currentDir, const QString& programDir,
                            const QString& pathVariable);

// What PrintLabel starts for this text, or nothing when "LblPrint.exe" is not
// in the current folder.
std::optional<LabelLaunch> labelCommand(bool rightSide, const QString& serialText, const QString& currentDir,
                                        const QString& programDir, const QString& pathVariable);

// Label programs started and not yet seen to end. A program is never waited
// for: its exit status is picked up by a later Collect() (the poll's tick),
// so a failed label can be shown without delaying anything.
class LabelJobs {
public:
    LabelJobs() = default;
    LabelJobs(const LabelJobs&) = delete;
    LabelJobs& operator=(const LabelJobs&) = delete;

    // Spawns the program with its arguments, no shell, standard streams on
    // /dev/null, in the current folder; false when it could not be started.
    bool start(const LabelLaunch& launch);

    struct Ended {
        LabelLaunch launch;
        int exitCode = 0;  // -1 when a signal ended it
        QString reason;    // the last line it added to its log, without the time; may be empty
    };
    // The programs that have ended since the last call; running ones stay.
    std::vector<Ended> collect();
    int running() const { return static_cast<int>(running_.size()); }

    // Where our label program leaves the reason of a failure: its data folder,
    // which is the current folder the label programs are started in.
    void setLogPath(const QString& path) { logPath_ = path; }

private:
    struct Job {
        long long pid;
        LabelLaunch launch;
        long long logSize;
    };
    std::vector<Job> running_;
    QString logPath_;
};

extern const char* const kLabelLogName;  // "stendzorva-label.log"

// The text a launch prints: its "SN=" argument's.
QString labelSerialOf(const LabelLaunch& launch);
// The status bar's text for a label that did not print.
QString labelFailureText(const LabelJobs::Ended& ended);

// PrintLabel with the process's own folders and environment.
void printLabel(bool rightSide, const QString& serialText, const LabelLauncher& launcher);
