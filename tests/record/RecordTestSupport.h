#pragma once
// A fresh database of the test program's cluster for each test, the cluster's
// stop and start, journal lines, and waiting on a condition with a deadline.
#include "core/journal/Journal.h"
#include "core/platform/Cp1251.h"
#include "core/service/ServiceLog.h"
#include "core/testrun/TestRun.h"
#include "record/JournalShipping.h"
#include "record/PgConnection.h"
#include "record/RecordSettings.h"
#include "record/RecordShipper.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <unistd.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace record_test {

inline long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Runs the event loop until done() holds or the deadline passes.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const long long end = NowMs() + timeoutMs;
    while (!done()) {
        if (NowMs() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);  // a yield between looks, not a wait for a timer
    }
    return true;
}

// pg_ctlcluster on the cluster pg_virtualenv made.
inline bool Cluster(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("pg_ctlcluster"), QStringList{qEnvironmentVariable("PGVERSION"), QStringLiteral("regress")} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class TestDatabase {
public:
    TestDatabase()
    {
        static int serial = 0;
        name_ = "zr_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        PgConnection admin;
        EXPECT_TRUE(admin.connect("dbname=postgres", 10000)) << admin.error();
        PgResult r = admin.exec("CREATE DATABASE " + name_ + " ENCODING 'UTF8' TEMPLATE template0");
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(db_.connect(connInfo(), 10000)) << db_.error();
    }
    ~TestDatabase()
    {
        db_.close();
        PgConnection admin;
        if (admin.connect("dbname=postgres", 10000))
            admin.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
    std::string connInfo() const { return "dbname=" + name_; }
    const std::string& name() const { return name_; }
    // The admin's own connection, reconnected when the server went away.
    PgConnection& db()
    {
        if (!db_.connected())
            db_.connect(connInfo(), 10000);
        return db_;
    }
    PgResult query(const std::string& sql, const PgParams& params = {}) { return db().exec(sql, params); }
    long long count(const std::string& sql, const PgParams& params = {})
    {
        PgResult r = query(sql, params);
        return r.ok && !r.empty() ? std::atoll(r.text(0, 0).c_str()) : -1;
    }
    // The first column of a query's rows, the stand as its parameter.
    std::vector<std::string> column(const std::string& sql, const std::string& stand)
    {
        PgResult r = query(sql, {stand});
        std::vector<std::string> out;
        for (size_t i = 0; i < r.rows.size(); ++i)
            out.push_back(r.text(i, 0));
        return out;
    }
    // The raw text of a stand's lines in journal order.
    std::vector<std::string> rawLines(const std::string& stand)
    {
        return column("SELECT raw FROM stendzorva.journal_lines l JOIN stendzorva.journals j "
                      "USING (stand_name, journal_id) WHERE stand_name = $1 ORDER BY j.seq, l.line_offset",
                      stand);
    }
    // The lines of a stand's test runs in file order, as the record keeps them.
    std::vector<std::string> runLines(const std::string& stand)
    {
        return column("SELECT line FROM stendzorva.test_runs l JOIN stendzorva.test_files f "
                      "USING (stand_name, file_id) WHERE stand_name = $1 ORDER BY f.seq, l.line_offset",
                      stand);
    }
    // The lines of a stand's service log in file order, as the record keeps them.
    std::vector<std::string> serviceLines(const std::string& stand)
    {
        return column("SELECT line FROM stendzorva.service_log l JOIN stendzorva.service_files f "
                      "USING (stand_name, file_id) WHERE stand_name = $1 ORDER BY f.seq, l.line_offset",
                      stand);
    }

private:
    std::string name_;
    PgConnection db_;
};

// A shipper of the stand files in dir, as the program names them: the
// journal always, the tests file and the service log when asked for.
enum StandFiles { JournalOnly = 0, WithTests = 1, WithService = 2 };
inline ShipperOptions StandShipperOptions(const TempDir& dir, const std::string& conn, const std::string& standName,
                                          const std::string& host, int files)
{
    ShipperOptions o;
    o.connInfo = conn;
    o.standName = standName;
    o.host = host;
    o.journalPath = dir.file("StendZorva.log");
    o.cursorPath = dir.file(kRecordCursorFileName);
    if (files & WithTests) {
        o.testsPath = dir.file("StendZorva.tests");
        o.testsCursorPath = dir.file(kRecordTestsCursorFileName);
    }
    if (files & WithService) {
        o.servicePath = dir.file("StendZorva.service");
        o.serviceCursorPath = dir.file(kRecordServiceCursorFileName);
    }
    return o;
}

// A journal's bytes in Windows-1251, as the stand writes them.
inline std::string Cp(const char* utf8)
{
    return toCp1251(QString::fromUtf8(utf8));
}

// Bytes of whole lines as the shipper reads them from a file.
inline JournalLineBatch ChunkOf(const std::string& bytes)
{
    JournalLineBatch c;
    c.bytes = bytes;
    for (size_t at = 0, nl; (nl = bytes.find('\n', at)) != std::string::npos; at = nl + 1)
        c.ends.push_back(static_cast<uint32_t>(nl + 1));
    return c;
}

// The journal line of board i, as the program writes it (Windows-1251, CR LF).
inline std::string JournalLine(int i, int stand = 5)
{
    static const QString actions[] = {QStringLiteral("Программирование"), QStringLiteral("Тестирование"),
                                      QStringLiteral("Повтор програм.")};
    const QDateTime when = QDateTime(QDate(2024, 3, 1), QTime(8, 0)).addSecs(i * 7);
    return journalLineBytes(makeJournalEntry(when, DateTimeSeparators{},
                                             QStringLiteral("24-%1").arg(i % 65536, 5, 10, QLatin1Char('0')),
                                             actions[i % 3], 100 + static_cast<unsigned>(i % 900),
                                             i % 17 == 0 ? QStringLiteral("Ошибка 3") : QStringLiteral("OK"),
                                             static_cast<unsigned>(stand)));
}

inline std::string JournalLines(int from, int count, int stand = 5)
{
    std::string out;
    for (int i = from; i < from + count; ++i)
        out += JournalLine(i, stand);
    return out;
}

// The journal file's complete lines as the record keeps them in raw (UTF-8,
// no CR LF).
inline std::vector<std::string> FileLinesAsRaw(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = bytes.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(journalTextUtf8(std::string_view(bytes).substr(at, nl + 1 - at)));
    return out;
}

// The run of board i as the stand's program writes it: every third one not
// passed at a stage of its own, with a function not passed.
inline TestRun RunOf(int i, int stand = 5)
{
    TestRun run;
    run.standNumber = stand;
    run.standName = QStringLiteral("Участок %1").arg(stand);
    run.serial = QStringLiteral("24-%1").arg(i % 65536, 5, 10, QLatin1Char('0'));
    run.start = QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::OffsetFromUTC, 3 * 3600).addSecs(i * 40);
    run.end = run.start.addSecs(35);
    run.outcome = i % 3 == 2 ? TestOutcome::NotPassed : TestOutcome::Passed;
    run.lastStage = i % 3 == 2 ? i % 13 : 14;
    run.lastStageText = QStringLiteral("Этап %1").arg(run.lastStage);
    for (int s = 0; s <= run.lastStage; s += 4)
        run.stages.push_back({s, s * 2000, QString::number(100 + s), QStringLiteral("[mkA]")});
    run.lamps.fill(LampState::Passed);
    if (run.outcome == TestOutcome::NotPassed) {
        run.lamps[static_cast<size_t>(run.lastStage)] = LampState::Failed;
        run.failedFunctions = {QStringLiteral("Клапан \"%1\"").arg(run.lastStage)};
    }
    run.pollsSeen = 35;
    run.firmwareVersion = 2;
    run.programVersion = QStringLiteral("1.0.0");
    return run;
}

inline std::string RunLines(int from, int count, int stand = 5)
{
    std::string out;
    for (int i = from; i < from + count; ++i)
        out += testRunLine(RunOf(i, stand));
    return out;
}

// The file's complete lines without their ends: a tests file as the record
// keeps its lines.
inline std::vector<std::string> FileLinesAsText(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = bytes.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(bytes.substr(at, nl - at));
    return out;
}

// Service action i as the session writes it: uploads, compares and settings
// in turn, by a person or by the OS user alone.
inline ServiceLogEntry ServiceEntryOf(int i, int stand = 5)
{
    ServiceLogEntry e;
    e.time = QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::OffsetFromUTC, 3 * 3600).addSecs(i * 30);
    e.host = QStringLiteral("pc-%1").arg(stand);
    e.osUser = QStringLiteral("operator");
    e.person = i % 2 ? QStringLiteral("Иванов И. %1").arg(i % 7) : QString();
    e.signIn = e.person.isEmpty() ? QStringLiteral("code") : QStringLiteral("users");
    e.standNumber = stand;
    switch (i % 3) {
    case 0:
    case 1:
        e.action = i % 3 ? ServiceAction::FirmwareCompare : ServiceAction::FirmwareUpload;
        e.result = i % 3 ? QStringLiteral("match") : QStringLiteral("ok");
        e.file = {QStringLiteral("fw_%1.hex").arg(i % 5), 4000 + i % 5,
                  QString::fromLatin1(QByteArray(32, char('a' + i % 5)).toHex())};
        e.imageSha256 = QString::fromLatin1(QByteArray(32, char('A' + i % 5)).toHex());
        e.length = 4000 + i % 5;
        e.blocks = 126;
        break;
    default:
        e.action = ServiceAction::StandNumber;
        e.result = QStringLiteral("written");
        e.before = QString::number(stand);
        e.after = QString::number(stand + 1);
        break;
    }
    return e;
}

inline std::string ServiceLines(int from, int count, int stand = 5)
{
    std::string out;
    for (int i = from; i < from + count; ++i)
        out += serviceLogLine(ServiceEntryOf(i, stand));
    return out;
}

}  // namespace record_test
