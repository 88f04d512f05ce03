// `stendzorva-cli tests` as a whole process over a generated tests file of
// 1,000,000 runs (about 760 MB: a board a minute for two years), once
// with --by stage and once with --by function in every run. Wall time (fork
// and exec included), CPU time and peak RSS; best and median. Goal: at most
// 1 s (median), each.
//
//   tests_bench [RUNS_IN_FILE] [REPEATS] [--cli PATH] [--keep FILE]
//   (--keep: the file is written to FILE, or taken from it when it is there)
#include "BenchSupport.h"
#include "core/testrun/TestRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kGoalSeconds = 1.0;

// A board a minute: 20 stages of about 2 s each; one in four does not pass
// (at a stage of its own, one function red, now and then two), one in
// twenty is interrupted. The lines as the tracker writes them.
bool writeTestsFile(long count, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    const auto& layout = lampLayout();
    const QDateTime first(QDate(2024, 1, 1), QTime(8, 0), Qt::OffsetFromUTC, 3 * 3600);
    TestRun run;
    run.standNumber = 5;
    run.standName = QStringLiteral("Участок 2");
    run.firmwareVersion = 2;
    run.programVersion = QStringLiteral("1.1.0");
    std::string buffer;
    for (long i = 0; i < count && out; ++i) {
        const unsigned h = static_cast<unsigned>(i) * 2654435761u;
        run.serial = QStringLiteral("%1-%2").arg(24 + i / 100000 % 76).arg(i % 100000, 5, 10, QLatin1Char('0'));
        run.start = first.addSecs(i * 60);
        run.outcome = h % 4 == 1 ? TestOutcome::NotPassed : h % 20 == 3 ? TestOutcome::Interrupted : TestOutcome::Passed;
        const int last = run.outcome == TestOutcome::Passed ? 19 : static_cast<int>(h >> 8) % 20;
        run.stages.clear();
        qint64 at = 0;
        for (int s = 0; s <= last; ++s) {
            run.stages.push_back({s, at, QString::number(2000 + (h >> (s % 16)) % 300), s == 9 ? QStringLiteral("[mA]") : QStringLiteral("[mkA]")});
            at += 1000 + static_cast<qint64>((h >> (s % 13)) % 2000);
        }
        run.end = run.start.addMSecs(at);
        run.lastStage = last;
        run.lastStageText = stageText(static_cast<uint8_t>(last)).value_or(QString());
        run.lamps.fill(LampState::Passed);
        run.failedFunctions.clear();
        if (run.outcome == TestOutcome::NotPassed) {
            const size_t lamp = (h >> 12) % 14;
            run.lamps[lamp] = LampState::Failed;
            run.failedFunctions << layout[lamp].caption;
            if (h % 7 == 0) {
                run.lamps[(lamp + 3) % 14] = LampState::Failed;
                run.failedFunctions << layout[(lamp + 3) % 14].caption;
            }
        }
        run.pollsSeen = static_cast<int>(at / 1000);
        run.pollsMissed = h % 50 == 0 ? 1 : 0;
        buffer += testRunLine(run);
        if (buffer.size() > (1u << 20)) {
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
        }
    }
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<bench::CliBench> args = bench::cliBenchArgs(argc, argv);
    if (!args)
        return 2;
    const std::string& cli = args->cli;
    const std::string& keep = args->keep;
    const long count = args->count;
    const int repeats = args->repeats;
    QTemporaryDir tmp;
    const std::string file = keep.empty() ? tmp.filePath(QStringLiteral("StendZorva.tests")).toStdString() : keep;
    if (!tmp.isValid() || ((keep.empty() || !QFileInfo::exists(QString::fromStdString(keep))) && !writeTestsFile(count, file))) {
        std::fprintf(stderr, "cannot write the tests file\n");
        return 2;
    }
    const std::string dataDir = tmp.filePath(QStringLiteral("data")).toStdString();
    QDir().mkpath(QString::fromStdString(dataDir));
    std::printf("tests file: %ld runs, %lld bytes; %d repeats; %s\n", count,
                static_cast<long long>(QFileInfo(QString::fromStdString(file)).size()), repeats, cli.c_str());

    bool ok = true;
    for (const char* by : {"stage", "function"}) {
        const std::vector<std::string> argv{cli, "--data-dir", dataDir, "tests", file, "--by", by};
        std::vector<double> wall, cpu, rss;
        for (int i = 0; i < repeats; ++i) {
            const bench::ProcessRun r = bench::runProcess(argv);
            if (!r.ok()) {
                std::fprintf(stderr, "stendzorva-cli tests --by %s failed (status %d)\n", by, r.status);
                return 2;
            }
            if (i == 0) {
                std::printf("--by %s, the program's first lines:\n", by);
                std::fwrite(r.output.data(), 1, std::min<size_t>(r.output.size(), r.output.find("\n\n") + 1), stdout);
            }
            wall.push_back(r.seconds);
            cpu.push_back(r.cpuSeconds);
            rss.push_back(r.peakMiB);
        }
        const bench::Figures w = bench::bestAndMedian(wall), c = bench::bestAndMedian(cpu), m = bench::bestAndMedian(rss);
        const bool pass = w.median <= kGoalSeconds;
        ok = ok && pass;
        std::printf("tests --by %-8s best %.3f s, median %.3f s (CPU best %.3f s, median %.3f s; peak RSS %.1f MiB) "
                    "goal <= %.1f s %s\n",
                    by, w.best, w.median, c.best, c.median, m.median, kGoalSeconds, pass ? "PASS" : "FAIL");
    }
    std::ifstream load("/proc/loadavg");
    std::string loadavg;
    std::getline(load, loadavg);
    std::printf("load average after: %s\n", loadavg.c_str());
    return ok ? 0 : 1;
}
