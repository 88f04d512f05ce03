// The journal export against LibreOffice Calc turning the same journal file
// into a workbook, both from the journal file on disk to an .xlsx file, each
// in a child process so that wall time and peak memory are its own; several
// runs, best and median; then ten times the entries streamed, its peak
// memory against the first.
//
//   export_bench [compare] [ENTRIES] [RUNS]  the comparison (default 100000 entries, 3 runs)
//   export_bench sample DIR [N]           a small sample journal exported into DIR; prints the file
//   export_bench journal ENTRIES FILE     writes a journal file of that many entries
//   export_bench export FILE DIR          the file streamed into a workbook in DIR (as the command line does)
//   export_bench export-grid FILE DIR     the file loaded into the rows, then exported (as the window does)
#include "core/journal/JournalExport.h"
#include "core/journal/JournalGrid.h"
#include "core/journal/JournalLoader.h"
#include "core/platform/Cp1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kGoal = 10.0;       // at least this many times faster than Calc
constexpr long kMemoryGoalKiB = 50 * 1024;  // peak memory of the export of 100,000 entries
constexpr double kGrowthMiB = 2.0;  // what ten times the entries may add to the peak: buffers, not rows

QString Field(int i, int f)
{
    switch (f) {
    case 0: return QStringLiteral("%1.12.2024").arg(1 + i / 4000 % 28, 2, 10, QChar(u'0'));
    case 1: return QStringLiteral("%1:%2:%3").arg(i / 3600 % 24, 2, 10, QChar(u'0')).arg(i / 60 % 60, 2, 10, QChar(u'0')).arg(i % 60, 2, 10, QChar(u'0'));
    case 2: return QStringLiteral("24-%1").arg(i % 65536, 5, 10, QChar(u'0'));
    case 3: return i % 3 ? QStringLiteral("Тестирование") : QStringLiteral("Программирование");
    case 4: return QString::number(1100 + i % 400);
    case 5: return i % 11 ? QStringLiteral("OK") : QStringLiteral("Ошибка");
    default: return QStringLiteral("3");
    }
}

bool WriteJournal(int entries, const QString& path)
{
    std::ofstream out(QFile::encodeName(path).constData(), std::ios::binary);
    std::string line;
    for (int i = 0; i < entries && out; ++i) {
        QString text;
        for (int f = 0; f < 7; ++f)
            text += Field(i, f) + u';';
        line = toCp1251(text);
        line += "\r\n";
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    return static_cast<bool>(out);
}

struct Run {
    bool ok = false;
    double seconds = 0;     // wall
    double cpuSeconds = 0;  // user + system, less swayed by a busy machine
    long peakKiB = 0;
};

// Runs a program to its end; wall time and the peak memory of it and of the
// processes it waited for.
Run Measure(const std::vector<std::string>& argv, bool quiet)
{
    Run run;
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        if (quiet) {
            std::FILE* null = std::fopen("/dev/null", "w");
            if (null) {
                dup2(fileno(null), 1);
                dup2(fileno(null), 2);
            }
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
                     + usage.ru_stime.tv_usec / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::string Self()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().toStdString();
}

struct Stats {
    double best = 0, median = 0;
};

Stats Of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

int Compare(int entries, int runs)
{
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 2;
    const QString journal = tmp.filePath(QStringLiteral("StendZorva.log"));
    if (!WriteJournal(entries, journal)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(journal));
        return 2;
    }
    QDir(tmp.path()).mkdir(QStringLiteral("ours"));
    QDir(tmp.path()).mkdir(QStringLiteral("calc"));
    const std::string ours = tmp.filePath(QStringLiteral("ours")).toStdString();
    const std::string calc = tmp.filePath(QStringLiteral("calc")).toStdString();
    const std::string profile = "-env:UserInstallation=file://" + tmp.filePath(QStringLiteral("profile")).toStdString();
    const std::vector<std::string> soffice = {"soffice", profile, "--headless", "--norestore",
                                              "--infilter=Text - txt - csv (StarCalc):59,34,34", "--convert-to", "xlsx",
                                              "--outdir", calc};

    // Calc's first start builds its profile: not part of a conversion.
    const QString warm = tmp.filePath(QStringLiteral("warm.log"));
    WriteJournal(3, warm);
    auto warmArgs = soffice;
    warmArgs.push_back(warm.toStdString());
    if (!Measure(warmArgs, true).ok) {
        std::fprintf(stderr, "soffice is not there or failed (install libreoffice-calc)\n");
        return 2;
    }

    std::printf("journal: %d entries, %lld bytes, %d runs each\n", entries,
                static_cast<long long>(QFileInfo(journal).size()), runs);
    std::vector<double> streamed, grid, peer, streamedCpu, peerCpu, streamedKiB, gridKiB, peerKiB;
    for (int i = 0; i < runs; ++i) {
        const Run s = Measure({Self(), "export", journal.toStdString(), ours}, true);
        const Run g = Measure({Self(), "export-grid", journal.toStdString(), ours}, true);
        auto calcArgs = soffice;
        calcArgs.push_back(journal.toStdString());
        QFile::remove(tmp.filePath(QStringLiteral("calc/StendZorva.xlsx")));
        const Run c = Measure(calcArgs, true);
        const bool calcWrote = QFileInfo::exists(tmp.filePath(QStringLiteral("calc/StendZorva.xlsx")));
        if (!s.ok || !g.ok || !c.ok || !calcWrote) {
            std::fprintf(stderr, "a run failed: export %d, grid export %d, calc %d, calc file %d\n", s.ok, g.ok, c.ok,
                         calcWrote);
            return 2;
        }
        streamed.push_back(s.seconds);
        grid.push_back(g.seconds);
        peer.push_back(c.seconds);
        streamedCpu.push_back(s.cpuSeconds);
        peerCpu.push_back(c.cpuSeconds);
        streamedKiB.push_back(s.peakKiB / 1024.0);
        gridKiB.push_back(g.peakKiB / 1024.0);
        peerKiB.push_back(c.peakKiB / 1024.0);
        for (const QString& f : QDir(QString::fromStdString(ours)).entryList(QDir::Files))
            QFile::remove(QString::fromStdString(ours) + u'/' + f);
    }
    const Stats st = Of(streamed), gr = Of(grid), pe = Of(peer), sc = Of(streamedCpu), pc = Of(peerCpu);
    // Ratios of the best runs (the least disturbed by a busy machine) and of the medians.
    const Stats ra{pe.best / st.best, pe.median / st.median};
    const Stats sm = Of(streamedKiB), gm = Of(gridKiB), pm = Of(peerKiB);
    std::printf("export from the file:  best %8.3f s, median %8.3f s, peak %7.1f MiB (median)\n", st.best, st.median,
                sm.median);
    std::printf("load + grid export:    best %8.3f s, median %8.3f s, peak %7.1f MiB (median)\n", gr.best, gr.median,
                gm.median);
    std::printf("calc (peer):           best %8.3f s, median %8.3f s, peak %7.1f MiB (median)\n", pe.best, pe.median,
                pm.median);
    std::printf("time ratio calc/export: of the best %.1f, of the medians %.1f (goal >= %.0f) %s\n", ra.best,
                ra.median, kGoal, ra.best >= kGoal ? "PASS" : "FAIL");
    std::printf("cpu time: export best %.3f s, calc best %.3f s, ratio %.1f\n", sc.best, pc.best, pc.best / sc.best);
    std::printf("memory ratio calc/export: %.1f; export peak %.1f MiB (goal < %ld MiB at 100,000 entries) %s\n",
                pm.median / sm.median, sm.median, kMemoryGoalKiB / 1024,
                sm.median * 1024 < kMemoryGoalKiB ? "PASS" : "FAIL");

    // Ten times the journal, streamed: the time grows with it, the memory must not.
    const int bigEntries = entries * 10;
    const QString big = tmp.filePath(QStringLiteral("big.log"));
    if (!WriteJournal(bigEntries, big)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(big));
        return 2;
    }
    std::vector<double> bigSeconds, bigKiB;
    for (int i = 0; i < runs; ++i) {
        const Run b = Measure({Self(), "export", big.toStdString(), ours}, true);
        if (!b.ok) {
            std::fprintf(stderr, "the export of %d entries failed\n", bigEntries);
            return 2;
        }
        bigSeconds.push_back(b.seconds);
        bigKiB.push_back(b.peakKiB / 1024.0);
    }
    const Stats bt = Of(bigSeconds), bm = Of(bigKiB);
    const bool flat = bm.median <= sm.median + kGrowthMiB;
    std::printf("export of %d entries:  best %8.3f s, median %8.3f s, peak %7.1f MiB (median); "
                "%+.1f MiB against %d entries (goal <= %+.0f) %s\n",
                bigEntries, bt.best, bt.median, bm.median, bm.median - sm.median, entries, kGrowthMiB,
                flat ? "PASS" : "FAIL");
    return ra.best >= kGoal && sm.median * 1024 < kMemoryGoalKiB && flat ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const QString mode = args.value(0, QStringLiteral("compare"));

    if (mode == QStringLiteral("journal") && args.size() == 3)
        return WriteJournal(args[1].toInt(), args[2]) ? 0 : 1;

    if ((mode == QStringLiteral("export") || mode == QStringLiteral("export-grid")) && args.size() == 3) {
        const QString out = QDir(args[2]).filePath(QStringLiteral("StendZorva.xlsx"));
        QString error;
        const auto start = std::chrono::steady_clock::now();
        bool ok;
        if (mode == QStringLiteral("export")) {
            ok = exportJournalFile(args[1], out, &error);
        } else {
            JournalGrid grid;
            ok = loadJournalFile(QFile::encodeName(args[1]).toStdString(), grid, &error) &&
                 exportJournal(grid, out, &error);
        }
        if (!ok) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.3f s -> %s\n", s, qPrintable(out));
        return 0;
    }

    if (mode == QStringLiteral("sample") && args.size() >= 2) {
        JournalGrid grid;
        const int entries = args.value(2, QStringLiteral("12")).toInt();
        for (int i = 0; i < entries; ++i) {
            QString text;
            for (int f = 0; f < 7; ++f)
                text += Field(i * 997, f) + u';';
            grid.appendLine(toCp1251(text) + "\r\n");
        }
        // What a loaded file may hold: a formula-looking text and a long one.
        grid.appendLine(toCp1251(QStringLiteral(";;;=1+1;;Ошибка: нет связи с платой;;")) + "\r\n");
        QDir().mkpath(args[1]);
        const QString out = createWorkbookFile(args[1], kJournalSheetName, QDateTime::currentDateTime(), nullptr);
        QString error;
        if (out.isEmpty() || !exportJournal(grid, out, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("%s\n", qPrintable(out));
        return 0;
    }

    bool ok = true;
    const bool compare = mode == QStringLiteral("compare");
    const int entries = compare ? args.value(1, QStringLiteral("100000")).toInt(&ok) : mode.toInt(&ok);
    const int runs = std::max(1, args.value(compare ? 2 : 1, QStringLiteral("3")).toInt());
    if (!ok || entries < 0) {
        std::fprintf(stderr, "usage: export_bench [compare] [ENTRIES] [RUNS] | sample DIR [N] | journal N FILE | "
                             "export FILE DIR | export-grid FILE DIR\n");
        return 2;
    }
    return Compare(entries, runs);
}
