// The label program as the main program starts it (LblPrint.exe / LblPrintR.exe
// SN=<text> in the data folder, no display), printing to a cupsd of the
// test's own; what reached the printer is read back with poppler, zbar and
// libdmtx.
#include "label/PrivateCups.h"
#include "app/AppFixture.h"
#include "support/SimEvents.h"
#include "support/TempDir.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QThread>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Path of the label program, fixed by the build.
const QString kLabelProgram = QStringLiteral(STENDZORVA_LABEL_PATH);

// One cupsd per test program, started by the first test that prints.
PrivateCups* gCups = nullptr;
// Once a start has failed this is non-empty, so later tests do not try again and report the same
// reason.
std::string gCupsError;

// Starts one cupsd on first use, with the queues "label", "stopped" and "rejecting". If Start
// fails, the unique_ptr destroys the object. On success, release() hands ownership to gCups, which
// the test environment deletes after the last test.
PrivateCups* SharedCups()
{
    if (!gCups && gCupsError.empty()) {
        auto cups = std::make_unique<PrivateCups>();
        if (cups->Start({"label", "stopped", "rejecting"}, &gCupsError))
            gCups = cups.release();
    }
    return gCups;
}

class StopCupsAtTheEnd : public ::testing::Environment {
public:
    // Runs once after all tests, stopping the shared cupsd if one was started.
    void TearDown() override
    {
        delete gCups;
        gCups = nullptr;
    }
};
// Registered during static initialisation, before main runs the tests. gtest owns the environment
// object from here on.
[[maybe_unused]] const auto* const kStopCups = ::testing::AddGlobalTestEnvironment(new StopCupsAtTheEnd);

struct ProgramRun {
    // Stays -1 when the program did not start, did not finish in time, or ended abnormally.
    int exitCode = -1;
    QString out;
    QString err;
};

// Gives the program 10 s to start and 60 s to finish. On a timeout it kills the program and waits,
// so no process outlives the call, and it returns -1 with the reason in err.
ProgramRun RunProgram(const QString& program, const QStringList& args, const QString& cwd = {},
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setProcessEnvironment(env);
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start();
    ProgramRun run;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        run.err = QStringLiteral("%1 did not run: %2").arg(program, p.errorString());
        p.kill();
        p.waitForFinished();
        return run;
    }
    // A crash counts as -1, never as the exit code left over from a killed process.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

// Takes the tool from /usr/sbin when an executable is there, since that folder may not be on PATH;
// otherwise the bare name is found through PATH.
QString AdminTool(const char* name)
{
    QString sbin = QStringLiteral("/usr/sbin/") + QString::fromLatin1(name);
    return QFileInfo(sbin).isExecutable() ? sbin : QString::fromLatin1(name);
}

// What a reader of the printed page gets.
struct PageReading {
    QString text;     // pdftotext
    QString code128;  // zbarimg of the page rendered at 300 dpi
    QString dataMatrix;
};

PageReading ReadPage(const QString& pdf, const QString& workDir)
{
    PageReading reading;
    // With "-" as output, pdftotext prints the page's text to standard output.
    reading.text = RunProgram(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out;
    QString stem = QDir(workDir).filePath(QStringLiteral("page"));
    // "-singlefile" writes the first page as page.png, with no page number in the name, which the
    // next line relies on.
    RunProgram(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-gray"),
                                            QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, stem});
    QString png = stem + QStringLiteral(".png");
    // Every symbology is disabled and only Code 128 enabled, so only Code 128 is read.
    reading.code128 = RunProgram(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"),
                                                             QStringLiteral("-Sdisable"),
                                                             QStringLiteral("-Scode128.enable"), png})
                          .out;
    // Removes only zbar's trailing newline; spaces that belong to the serial stay.
    reading.code128.chop(reading.code128.endsWith(QLatin1Char('\n')) ? 1 : 0);
    // zbar reads no Data Matrix; libdmtx's reader does.
    reading.dataMatrix = RunProgram(QStringLiteral("dmtxread"), {QStringLiteral("-N1"), png}).out;
    // Removing the image stops the next reading from finding an old page.
    QFile::remove(png);
    return reading;
}

// Left edge, in points, of the first word of the page equal to `word`.
double WordLeft(const QString& pdf, const QString& word)
{
    // "-bbox" prints each word as an element with its box. The pattern captures xMin and the
    // word's text; for example xMin="12.5" around "17-00023" gives 12.5. A missing word gives -1,
    // which fails any check for a left edge of zero or more.
    QString html = RunProgram(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}).out;
    QRegularExpression re(QStringLiteral("<word xMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>"));
    for (auto it = re.globalMatch(html); it.hasNext();) {
        auto m = it.next();
        if (m.captured(2) == word)
            return m.captured(1).toDouble();
    }
    return -1;
}

class LabelPrintFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        cups_ = SharedCups();
        // ASSERT in SetUp ends the test at once when no cupsd could be started.
        ASSERT_NE(cups_, nullptr) << "private cupsd: " << gCupsError;
        // The label program is started by these link names, and the two names print the two
        // different sides.
        for (const char* name : {"LblPrint.exe", "LblPrintR.exe"})
            std::filesystem::create_symlink(STENDZORVA_LABEL_PATH, data_.file(name));
        env_ = QProcessEnvironment::systemEnvironment();
        // Labels print from a service or over ssh: no display at all.
        env_.remove(QStringLiteral("DISPLAY"));
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }

    QString Data() const { return QString::fromStdString(data_.path()); }
    QString DataFile(const char* name) const { return QString::fromStdString(data_.file(name)); }

    // Starts the label program as the main program does: by the link's name,
    // one argument, in the data folder.
    ProgramRun Label(const char* link, const QString& serial) const
    {
        return RunProgram(DataFile(link), {QStringLiteral("SN=") + serial}, Data(), env_);
    }

    // The job the last Label() put into the queue, once CUPS has printed it:
    // a copy of what reached the printer's device.
    QString PrintedPdf(const std::string& queue, int jobsBefore)
    {
        int job = cups_->LatestJob(queue);
        EXPECT_GT(job, jobsBefore) << "no new job in " << queue;
        if (job <= jobsBefore)
            return {};
        std::string state;
        EXPECT_TRUE(cups_->WaitForJob(queue, job, 20s, &state)) << "job " << job << ": " << state;
        QString copy = Data() + QStringLiteral("/job-%1.pdf").arg(job);
        QFile::copy(QString::fromStdString(cups_->OutputFile(queue)), copy);
        return copy;
    }

    QString LastLogLine() const
    {
        // Skips empty lines, so a trailing newline does not hide the last entry; with no lines it
        // returns an empty string.
        QStringList lines = QString::fromUtf8(QByteArray::fromStdString(data_.read("stendzorva-label.log")))
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }

    PrivateCups* cups_ = nullptr;
    TempDir data_;
    QProcessEnvironment env_;
};
// Suite names start with "label" so that `ctest -R label` picks these tests.
using labelPrint = LabelPrintFixture;

TEST_F(labelPrint, EachSidePrintsTheSerialAsTextCode128AndDataMatrix)
{
    const QString serial = QStringLiteral("17-00023");
    for (const char* link : {"LblPrint.exe", "LblPrintR.exe"}) {
        SCOPED_TRACE(link);
        // The newest job number before the run; PrintedPdf then expects a higher one.
        int before = cups_->LatestJob("label");
        ProgramRun run = Label(link, serial);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        QString pdf = PrintedPdf("label", before);
        ASSERT_FALSE(pdf.isEmpty());
        PageReading page = ReadPage(pdf, Data());
        EXPECT_TRUE(page.text.contains(serial)) << page.text.toStdString();
        EXPECT_EQ(page.code128, serial);
        EXPECT_EQ(page.dataMatrix, serial);
        // The side's own template: the serial starts at the left margin on the
        // left label and is pushed right, beside the Data Matrix, on the right one.
        double left = WordLeft(pdf, serial);
        // Left edges are in points: under 20 on the left label, past 50 on the right one.
        if (QByteArray(link) == "LblPrint.exe") {
            EXPECT_GE(left, 0);
            EXPECT_LT(left, 20);
        } else {
            EXPECT_GT(left, 50);
        }
    }
    // The log stays empty when both prints succeed.
    EXPECT_EQ(data_.read("stendzorva-label.log"), "");
}

TEST_F(labelPrint, HostileSerialsPrintAsTextOrAreRefusedAndNothingRuns)
{
    struct Case {
        const char* serial;
        const char* refusal;  // "" when it must print as it is
    };
    const Case cases[] = {
        {"$(touch x1)", ""},
        {"`touch x2`", ""},
        {";touch x3 #", ""},
        {"|touch x4&", ""},
        {") show (x) (", ""},        // PostScript string delimiters
        {"%!PS showpage", ""},
        {"'\"\\<>*?~", ""},
        {"{SN}%s%n%x", ""},
        {" 17-00023 ", ""},  // spaces at either end are the serial's own: never trimmed
        {"", "пустой номер"},
        {"17-00023\ntouch x5", "U+000A"},
        {"\x1b]0;x6\x07", "U+001B"},
        {"Зорва-17", "Code 128 не передаёт символ «З»"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "штрихкод не помещается"},
        {"1234567890123456789012345678901234567890", "штрихкод не помещается"},
        {"17-00023 and a text much longer than any serial number, past sixty-four characters",
         "длиннее 64 символов"},
    };
    for (const Case& c : cases) {
        const QString serial = QString::fromUtf8(c.serial);
        SCOPED_TRACE(c.serial);
        int before = cups_->LatestJob("label");
        ProgramRun run = Label("LblPrint.exe", serial);
        // An empty refusal means the serial must print exactly as given.
        if (*c.refusal == 0) {
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
            QString pdf = PrintedPdf("label", before);
            ASSERT_FALSE(pdf.isEmpty());
            PageReading page = ReadPage(pdf, Data());
            // pdftotext drops the spaces at a line's ends; the barcodes keep every byte.
            EXPECT_TRUE(page.text.contains(serial.trimmed())) << page.text.toStdString();
            EXPECT_EQ(page.code128, serial);
            EXPECT_EQ(page.dataMatrix, serial);
        } else {
            // A refused serial ends with exit status 3. The log line must name the serial, the
            // status and the same reason that went to standard error.
            EXPECT_EQ(run.exitCode, 3);
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.refusal))) << run.err.toStdString();
            QString logLine = LastLogLine();
            EXPECT_TRUE(logLine.contains(QStringLiteral(" left SN=")) && logLine.contains(QStringLiteral(" exit=3: ")) &&
                        logLine.contains(QString::fromUtf8(c.refusal)))
                << logLine.toStdString();
            EXPECT_EQ(cups_->LatestJob("label"), before) << "a refused label reached the queue";
        }
    }
    // Each command in the serials would create a file named "x" plus one digit, so any such name
    // in either folder means a command ran.
    for (const std::string& root : {data_.path(), cups_->Folder()}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.size() == 2 && name[0] == 'x' && std::isdigit(static_cast<unsigned char>(name[1])))
                << "a serial ran a command: " << entry.path();
        }
    }
}

TEST_F(labelPrint, ATemplateOfTheSettingsPrintsCyrillicInTextAndDataMatrix)
{
    // The settings point the left template at a file in the data folder.
    data_.write("stendzorva-label.conf", "# the plant's own left label\ntemplate-left = dm-only.tpl\n");
    // The template gives the label's size and margins, a centred text with the {SN} placeholder,
    // and a Data Matrix alone, with no Code 128.
    data_.write("dm-only.tpl", "label 58 40\nmargins 2\n"
                               "text x=2 y=2 w=54 h=9 size=14 align=center: Плата {SN}\n"
                               "barcode datamatrix x=19 y=13 size=20\n");
    const QString serial = QStringLiteral("Зорва-17 №5");
    int before = cups_->LatestJob("label");
    ProgramRun run = Label("LblPrint.exe", serial);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QString pdf = PrintedPdf("label", before);
    ASSERT_FALSE(pdf.isEmpty());
    PageReading page = ReadPage(pdf, Data());
    EXPECT_TRUE(page.text.contains(QStringLiteral("Плата ") + serial)) << page.text.toStdString();
    // With no Code 128 on this template, zbar reads nothing.
    EXPECT_TRUE(page.code128.isEmpty());
    // libdmtx's reader puts the ECI 26 (UTF-8) flag it does not interpret before the text.
    EXPECT_TRUE(page.dataMatrix.endsWith(serial)) << page.dataMatrix.toStdString();
}

TEST_F(labelPrint, FailuresExitWithTheirStatusAndLeaveTheReasonInTheLog)
{
    // Stops the "stopped" queue and makes "rejecting" refuse jobs, each with a reason that the
    // expected messages quote.
    ProgramRun stop = RunProgram(AdminTool("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("нет ленты"),
                                                     QStringLiteral("stopped")});
    ASSERT_EQ(stop.exitCode, 0) << stop.err.toStdString();
    ProgramRun reject = RunProgram(AdminTool("cupsreject"), {QStringLiteral("-r"), QStringLiteral("ремонт"),
                                                      QStringLiteral("rejecting")});
    ASSERT_EQ(reject.exitCode, 0) << reject.err.toStdString();

    struct Case {
        const char* name;
        const char* config;
        const char* templateFile;  // written as bad.tpl when set
        bool cupsAway;
        int exitCode;
        const char* reason;
    };
    // As these cases expect: 4 for bad settings or templates, 5 for a missing printer, 6 for a
    // queue that will not take jobs, and 7 for no connection to CUPS.
    const Case cases[] = {
        {"missing printer", "printer = nosuch\n", nullptr, false, 5, "принтера «nosuch» нет в CUPS"},
        {"stopped queue", "printer = stopped\n", nullptr, false, 6, "очередь принтера «stopped» остановлена (нет ленты)"},
        {"queue refusing jobs", "printer = rejecting\n", nullptr, false, 6, "«rejecting» не принимает задания (ремонт)"},
        {"bad template", "template-left = bad.tpl\n", "label 58 40\nbarcode qr x=1 y=1 size=5\n", false, 4,
         "bad.tpl: строка 2: неизвестный вид штрихкода «qr»"},
        {"template out of the label", "template-left = bad.tpl\n", "label 58 40\nbarcode code128 x=30 y=1 w=40 h=9\n",
         false, 4, "строка 2: поле выходит за область печати"},
        {"missing template", "template-left = gone.tpl\n", nullptr, false, 4, "gone.tpl"},
        {"bad settings", "colour = red\n", nullptr, false, 4, "неизвестный ключ «colour»"},
        {"CUPS not running", "", nullptr, true, 7, "нет связи с CUPS"},
    };
    // Job counts before the cases, so the end can check that no queue received a job.
    const int labelJobs = cups_->LatestJob("label");
    const int stoppedJobs = cups_->LatestJob("stopped");
    const int rejectingJobs = cups_->LatestJob("rejecting");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data_.write("stendzorva-label.conf", c.config);
        if (c.templateFile)
            data_.write("bad.tpl", c.templateFile);
        QProcessEnvironment env = env_;
        if (c.cupsAway)
            env.insert(QStringLiteral("CUPS_SERVER"), Data() + QStringLiteral("/no-cupsd.sock"));
        ProgramRun run = RunProgram(DataFile("LblPrint.exe"), {QStringLiteral("SN=17-00023")}, Data(), env);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.reason))) << run.err.toStdString();
        QString logLine = LastLogLine();
        EXPECT_TRUE(logLine.contains(QStringLiteral(" left SN=17-00023 exit=%1: ").arg(c.exitCode)) &&
                    logLine.contains(QString::fromUtf8(c.reason)))
            << logLine.toStdString();
    }
    EXPECT_EQ(cups_->LatestJob("label"), labelJobs);
    EXPECT_EQ(cups_->LatestJob("stopped"), stoppedJobs) << "a job was left waiting in a stopped queue";
    EXPECT_EQ(cups_->LatestJob("rejecting"), rejectingJobs);
}

TEST(labelOutput, PngAndPdfFilesHoldTheLabelWithoutADisplay)
{
    TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const QString data = QString::fromStdString(dir.path());
    const QString png = QString::fromStdString(dir.file("right.png"));
    const QString pdf = QString::fromStdString(dir.file("right.pdf"));
    for (const QString& out : {png, pdf}) {
        // The same options are used for both outputs; only the output path differs.
        ProgramRun run = RunProgram(kLabelProgram, {QStringLiteral("--side"), QStringLiteral("right"), QStringLiteral("--output"),
                                             out, QStringLiteral("--data-dir"), data, QStringLiteral("SN=17-00023")},
                             data, env);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
    QString code128 = RunProgram(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png}).out;
    EXPECT_EQ(code128.trimmed(), QStringLiteral("17-00023"));
    EXPECT_EQ(RunProgram(QStringLiteral("dmtxread"), {QStringLiteral("-N1"), png}).out, QStringLiteral("17-00023"));
    QString info = RunProgram(QStringLiteral("pdfinfo"), {pdf}).out;
    // 58 mm is about 164.4 pt and 40 mm about 113.4 pt at 72 pt per inch, so the pattern allows an
    // optional fractional part after 164 and 113.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+164(\\.\\d+)? x 113(\\.\\d+)? pts"))))
        << info.toStdString();  // 58 x 40 mm

    // An output in a folder that does not exist must end with status 7 and name the file in the
    // log.
    ProgramRun unwritable = RunProgram(kLabelProgram, {QStringLiteral("--output"), data + QStringLiteral("/no/such/dir/a.pdf"),
                                                QStringLiteral("--data-dir"), data, QStringLiteral("SN=17-00023")},
                                data, env);
    EXPECT_EQ(unwritable.exitCode, 7);
    EXPECT_TRUE(QString::fromStdString(dir.read("stendzorva-label.log")).contains(QStringLiteral("a.pdf не записан")));
}

}  // namespace

// The whole way: the main window in production against the simulator, with
// automatic printing, the links in its data folder as the package makes them.
TEST_F(labelPrint, AProductionRunThroughTheMainWindowPrintsOneLabelPerPassedBoard)
{
    AppFixture app;
    TempDir state;
    // The links go into the application's data folder, where the main program starts the label
    // program by these names.
    for (const char* name : {"LblPrint.exe", "LblPrintR.exe"})
        std::filesystem::create_symlink(STENDZORVA_LABEL_PATH, app.data.file(name));
    production::CurrentDir inData(QString::fromStdString(app.data.path()));
    // The simulator runs production cycles of 1200 ms and keeps its state in its own folder, which
    // PassedBoards reads.
    ASSERT_TRUE(app.StartSim({"--scenario", "production", "--cycle-ms", "1200", "--state-dir", state.path()}));
    MainWindow& w = app.Open();
    w.autoPrintAction->setChecked(true);

    const int jobsBefore = cups_->LatestJob("label");
    int seen = jobsBefore;
    QStringList decoded;
    // What one job printed, its Code 128 read back. Its own document, not the
    // device's file: on a busy machine the next board's job may already be
    // writing that one.
    auto readJob = [&](int job) {
        std::string jobState;
        if (!cups_->WaitForJob("label", job, 20s, &jobState)) {
            ADD_FAILURE() << "job " << job << ": " << jobState;
            return false;
        }
        const QString copy = QString::fromStdString(state.file("job.pdf"));
        // QFile::copy does not replace an existing file, so the old copy is removed first.
        QFile::remove(copy);
        QFile::copy(QString::fromStdString(cups_->JobDocument(job)), copy);
        decoded << ReadPage(copy, QString::fromStdString(state.path())).code128;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    // Runs until three boards have passed or 90 s are up. A new job is read as soon as it shows,
    // so the decoded serials follow the order of the jobs.
    while (production::PassedBoards(state) < 3 && std::chrono::steady_clock::now() < deadline) {
        app.Ticks(1);
        const int job = cups_->LatestJob("label");
        if (job > seen) {
            seen = job;
            ASSERT_TRUE(readJob(job));
        }
    }
    ASSERT_GE(production::PassedBoards(state), 3);
    // The last label's job may still be on its way: the label program has to
    // start and hand it to cupsd, which a tick (a fraction of a millisecond on
    // the simulator) does not wait for. A count of ticks was no bound at all.
    const auto lastJobBy = std::chrono::steady_clock::now() + 60s;
    // Waits until there are as many new jobs as passed boards, or 60 s.
    while (cups_->LatestJob("label") - jobsBefore < production::PassedBoards(state) &&
           std::chrono::steady_clock::now() < lastJobBy) {
        app.Ticks(1);
        const int job = cups_->LatestJob("label");
        if (job > seen) {
            seen = job;
            ASSERT_TRUE(readJob(job));
        }
        QThread::msleep(5);  // cupsd and the label program work meanwhile, not a timer
    }
    // Reads any jobs that appeared after the last one read.
    for (int job = seen + 1; job <= cups_->LatestJob("label"); ++job)
        ASSERT_TRUE(readJob(job));
    app.Close();

    QStringList passedSerials;
    // Journal lines are split on CRLF and decoded from Windows-1251. Field 3 is the action and
    // field 2 the serial; entries whose action is "Тестирование" are counted as passed boards.
    for (const std::string& line : production::Lines(app.data.read("StendZorva.log"), "\r\n")) {
        const QString text = fromCp1251(line);
        if (text.section(QLatin1Char(';'), 3, 3) == QStringLiteral("Тестирование"))
            passedSerials << text.section(QLatin1Char(';'), 2, 2);
    }
    ASSERT_FALSE(passedSerials.isEmpty());
    // One label per passed board, in the same order and with the same serials.
    EXPECT_EQ(decoded, passedSerials);
    EXPECT_EQ(app.data.read("stendzorva-label.log"), "") << "no label failed";
}

TEST_F(labelPrint, ALabelThatDidNotPrintShowsInTheMainWindowsStatusBarUntilOneDoes)
{
    AppFixture app;
    for (const char* name : {"LblPrint.exe", "LblPrintR.exe"})
        std::filesystem::create_symlink(STENDZORVA_LABEL_PATH, app.data.file(name));
    production::CurrentDir inData(QString::fromStdString(app.data.path()));
    // A printer missing from CUPS makes every label fail.
    app.data.write("stendzorva-label.conf", "printer = nosuch\n");
    app.NoPort();
    MainWindow& w = app.Open();
    w.session().printLabel(QStringLiteral("17-00023"));
    // Polls for up to 2000 ticks, with 5 ms sleeps, until the warning shows.
    for (int i = 0; i < 2000 && w.labelWarning()->isHidden(); ++i) {
        app.Ticks(1);
        QThread::msleep(5);  // the label program is running, not a timer
    }
    ASSERT_FALSE(w.labelWarning()->isHidden());
    // The warning names the serial and carries the label program's own reason.
    EXPECT_TRUE(w.labelWarning()->text().startsWith(QStringLiteral("Этикетка 17-00023 не напечатана: ")))
        << w.labelWarning()->text().toStdString();
    EXPECT_TRUE(w.labelWarning()->text().contains(QStringLiteral("nosuch"))) << "the label program's reason";

    // With a printer that exists, the next label prints, and that print must hide the warning.
    app.data.write("stendzorva-label.conf", "printer = label\n");
    w.session().printLabel(QStringLiteral("17-00024"));
    for (int i = 0; i < 2000 && !w.labelWarning()->isHidden(); ++i) {
        app.Ticks(1);
        QThread::msleep(5);
    }
    EXPECT_TRUE(w.labelWarning()->isHidden());
}
