/*
 * Builds and runs label-printing commands. labelCommand first requires the presence file in the
 * current folder, then picks the right or left program, resolves it with resolveLabelProgram and
 * gives it "SN=<text>" as its one argument. printLabel supplies the process's own folders and PATH
 * and hands the launch to a launcher. LabelJobs::start spawns the program and records its pid with
 * the log's size at that moment. collect reaps ended children without blocking and, for a failure,
 * takes the reason from what the log grew by since the start.
 */
#include "core/labels/LabelLaunch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

const char* const kLabelPresenceFile = "LblPrint.exe";
const char* const kRightLabelProgram = "LblPrintR.exe";
const char* const kLeftLabelProgram = "LblPrint.exe";
const char* const kLabelLogName = "stendzorva-label.log";

namespace {

bool isRunnable(const QString& path)
{
    QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

QString resolveLabelProgram(const QString& name, const QString& currentDir, const QString& programDir,
                            const QString& pathVariable)
{
    QStringList places{currentDir, programDir};
    // Empty PATH entries are skipped, so they never stand for the current folder, which is already
    // searched first.
    places += pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& dir : places) {
        if (dir.isEmpty())
            continue;
        QString candidate = QDir(dir).absoluteFilePath(name);
        if (isRunnable(candidate))
            return candidate;
    }
    return {};
}

std::optional<LabelLaunch> labelCommand(bool rightSide, const QString& serialText, const QString& currentDir,
                                        const QString& programDir, const QString& pathVariable)
{
    // The presence test looks for the left program's file for both sides; stands rely on it.
    if (!QFileInfo(QDir(currentDir).absoluteFilePath(QString::fromLatin1(kLabelPresenceFile))).exists())
        return std::nullopt;
    QString name = QString::fromLatin1(rightSide ? kRightLabelProgram : kLeftLabelProgram);
    QString program = resolveLabelProgram(name, currentDir, programDir, pathVariable);
    // posix_spawn does not search PATH, so a bare name that was not found is tried in the current
    // folder and fails there.
    if (program.isEmpty())
        program = name;  // let the start fail; the caller ignores it
    return LabelLaunch{program, {QStringLiteral("SN=") + serialText}};
}

bool LabelJobs::start(const LabelLaunch& launch)
{
    const QByteArray program = QFile::encodeName(launch.program);
    // argv[0] is the path in the file system's encoding; args owns the bytes that argv points into
    // and must outlive the spawn.
    std::vector<QByteArray> args{program};
    for (const QString& a : launch.arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The program must not die with a Ctrl+C meant for us, nor share our signal mask.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // The log's size is read before the spawn, so anything the child writes counts as new; a
    // missing log reads as size 0.
    const long long logSize = logPath_.isEmpty() ? 0 : QFileInfo(logPath_).size();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.constData(), &files, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    // posix_spawn returns the error number instead of setting errno; a failed start leaves no job
    // behind.
    if (rc != 0)
        return false;
    running_.push_back({pid, launch, logSize});
    return true;
}

std::vector<LabelJobs::Ended> LabelJobs::collect()
{
    std::vector<Ended> ended;
    for (auto it = running_.begin(); it != running_.end();) {
        int status = 0;
        // WNOHANG returns 0 for a child still running; a waitpid error (-1) also ends the job, and
        // its exit code stays -1.
        const pid_t got = waitpid(static_cast<pid_t>(it->pid), &status, WNOHANG);
        if (got == 0) {
            ++it;
            continue;
        }
        Ended e{it->launch, -1, {}};
        if (got > 0 && WIFEXITED(status))
            e.exitCode = WEXITSTATUS(status);
        if (e.exitCode != 0 && !logPath_.isEmpty()) {
            // Only what this run added: an old line would name another label.
            QFile log(logPath_);
            // The log is read only if it grew, starting at the size recorded for this job and
            // taking at most 64 KiB.
            if (log.open(QIODevice::ReadOnly) && log.size() > it->logSize && log.seek(it->logSize)) {
                const QStringList lines = QString::fromUtf8(log.read(64 * 1024)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                if (!lines.isEmpty()) {
                    // "2025-03-05 14:07:09 right SN=17-00023 exit=6: reason"
                    QString line = lines.last();
                    // The ": " is searched for after " exit=", so a colon in the time does not
                    // match; without one, the first 20 characters (the time stamp in the form
                    // above) are dropped.
                    const int colon = line.indexOf(QStringLiteral(": "), line.indexOf(QStringLiteral(" exit=")));
                    e.reason = colon > 0 ? line.mid(colon + 2) : line.mid(20);
                }
            }
        }
        ended.push_back(e);
        it = running_.erase(it);
    }
    return ended;
}

QString labelSerialOf(const LabelLaunch& launch)
{
    QString serial;
    for (const QString& a : launch.arguments)
        if (a.startsWith(QStringLiteral("SN=")))
            serial = a.mid(3);
    return serial;
}

QString labelFailureText(const LabelJobs::Ended& ended)
{
    const QString serial = labelSerialOf(ended.launch);
    // A logged reason comes first; without one, -1 reads as an interrupted program and any other
    // code is shown as a number.
    const QString why = !ended.reason.isEmpty() ? ended.reason
                        : ended.exitCode < 0 ? QStringLiteral("программа этикеток прервана")
                                             : QStringLiteral("код выхода %1").arg(ended.exitCode);
    return QStringLiteral("Этикетка %1 не напечатана: %2").arg(serial, why);
}

void printLabel(bool rightSide, const QString& serialText, const LabelLauncher& launcher)
{
    auto launch = labelCommand(rightSide, serialText, QDir::currentPath(), QCoreApplication::applicationDirPath(),
                               qEnvironmentVariable("PATH"));
    // Nothing starts when the presence file is missing or the launcher is empty, and the
    // launcher's result is not looked at.
    if (launch && launcher)
        launcher(*launch);
}
