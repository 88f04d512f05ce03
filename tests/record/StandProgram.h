#pragma once
// stendzorva-cli runs, and a stand as the plant has it: a data folder whose settings ship to the
// record, its stand simulator in production, and stendzorva-cli watch --journal.
#include "RecordTestSupport.h"

#include "SimProcess.h"
#include "core/platform/Cp1251.h"
#include "support/TempDir.h"

#include <QProcess>

#include <algorithm>
#include <csignal>
#include <memory>

namespace record_test {

// A data folder with its stand simulator and a program watching it.
class Stand {
public:
    // simArgs: more of the simulator's options (a failure rate).
    Stand(const std::string& conn, const std::string& name, int seed, const std::vector<std::string>& simArgs = {})
    {
        dir_.write("StendZorva.ini", "[SETUP]\r\nComPort=0\r\n[Record]\r\nConnection=" + conn +
                                         "\r\nStandName=" + toCp1251(QString::fromStdString(name)) + "\r\n");
        std::vector<std::string> args{"--scenario", "production", "--cycle-ms", "300", "--seed", std::to_string(seed)};
        args.insert(args.end(), simArgs.begin(), simArgs.end());
        EXPECT_TRUE(sim_.Start(dir_.file("COM1"), args));
    }
    ~Stand() { Kill(); }
    void Seed(const std::string& bytes) { dir_.write("StendZorva.log", bytes); }
    void SeedRuns(const std::string& bytes) { dir_.write("StendZorva.tests", bytes); }
    void SeedService(const std::string& bytes) { dir_.write("StendZorva.service", bytes); }
    void Start()
    {
        program_ = std::make_unique<QProcess>();
        program_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program_->start(QStringLiteral(STENDZORVA_CLI_PATH),
                        {QStringLiteral("watch"), QStringLiteral("--journal"), QStringLiteral("--interval-ms"),
                         QStringLiteral("50"), QStringLiteral("--json"), QStringLiteral("--data-dir"),
                         QString::fromStdString(dir_.path())});
        ASSERT_TRUE(program_->waitForStarted(10000));
    }
    void Kill()
    {
        if (program_ && program_->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program_->processId()), SIGKILL);
            program_->waitForFinished(10000);
        }
    }
    int Terminate()
    {
        program_->terminate();
        EXPECT_TRUE(program_->waitForFinished(20000));
        return program_->exitCode();
    }
    void StopStand() { sim_.Stop(); }
    bool Unplug() { return sim_.Unplug(); }
    bool Replug() { return sim_.Replug(); }
    std::string Journal() const { return dir_.read("StendZorva.log"); }
    // Complete lines, counted by their ends: a test waiting on them looks
    // often, and a file of 200,000 lines each made into a string of its own
    // took a core from the program under test.
    long long Lines() const { return CompleteLines("StendZorva.log"); }
    long long Runs() const { return CompleteLines("StendZorva.tests"); }
    long long ServiceLines() const { return CompleteLines("StendZorva.service"); }
    long long StateLines() const { return CompleteLines("StendZorva.states"); }
    const TempDir& dir() const { return dir_; }

private:
    long long CompleteLines(const char* name) const
    {
        const std::string bytes = dir_.read(name);
        return static_cast<long long>(std::count(bytes.begin(), bytes.end(), '\n'));
    }

    TempDir dir_;
    SimProcess sim_;
    std::unique_ptr<QProcess> program_;
};

// stendzorva-cli with these arguments, to its end.
struct CliRun {
    int status = -1;
    QString out, err;
};

inline CliRun Cli(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(STENDZORVA_CLI_PATH), args);
    CliRun r;
    if (!p.waitForFinished(120000))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace record_test
