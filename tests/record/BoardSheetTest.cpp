// A board's traceability sheet against a real server: lines, runs and the
// service log shipped as the stands ship them, the sheet read back, and its
// page made safe for what the record holds.
#include "RecordTestSupport.h"
#include "StandProgram.h"

#include "record/BoardSheet.h"
#include "record/RecordSchema.h"
#include "record/ServiceLogShipping.h"
#include "record/TestRunShipping.h"
#include "record/StandEventShipping.h"
#include "core/stand/StandStateLog.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

using namespace record_test;

namespace {

const QString kSerial = QStringLiteral("24-00017");
// A stand's name no one should give, shown as text wherever it goes.
const std::string kHostileStand = "B <script>alert('x')</script>\x01\"";

QDateTime Wall(int h, int m)
{
    return QDateTime(QDate(2024, 3, 1), QTime(h, m));
}

std::string Line(const QDateTime& when, const QString& serial, const char* action, unsigned current,
                 const char* result, unsigned stand)
{
    return journalLineBytes(makeJournalEntry(when, DateTimeSeparators{}, serial, QString::fromUtf8(action), current,
                                             QString::fromUtf8(result), stand));
}

ServiceLogEntry Upload(const QDateTime& wall, const QString& file, char fill, const QString& person)
{
    ServiceLogEntry e = ServiceEntryOf(0);
    e.time = QDateTime(wall.date(), wall.time(), Qt::OffsetFromUTC, 3 * 3600);
    e.person = person;
    e.file = {file, 4000, QString::fromLatin1(QByteArray(32, fill).toHex())};
    e.imageSha256 = QString::fromLatin1(QByteArray(32, char(fill + 1)).toHex());
    return e;
}

void Ship(TestDatabase& t, const std::string& stand, const std::string& file, const std::string& bytes,
          const LineKind& kind)
{
    const ShipResult r = shipBatch(t.db(), ShipTarget{stand, "pc", file}, 0, ChunkOf(bytes), kind);
    ASSERT_EQ(r.outcome, ShipResult::Shipped) << file;
}

// Stand A (5, UTC+3) programmed the board at 08:00 between two uploads (07:00
// and 09:00) and passed it at 08:10; stand B (6), whose service log never
// reached the record, failed it at 10:00. A refused line names it too.
void InsertBoard(TestDatabase& t)
{
    ASSERT_TRUE(ensureRecordSchema(t.db()));
    Ship(t, "A", "j-A",
         Line(Wall(7, 59), QStringLiteral("24-00016"), "Программирование", 120, "OK", 5) +
             Line(Wall(8, 0), kSerial, "Программирование", 130, "OK", 5) +
             Line(Wall(8, 10), kSerial, "Тестирование", 140, "OK", 5),
         journalLineKind());
    Ship(t, kHostileStand, "j-B",
         Line(Wall(10, 0), kSerial, "Тестирование", 150, "Ошибка 3", 6) + Cp("24-00017 is not a line\r\n"),
         journalLineKind());
    TestRun a = RunOf(0, 5);
    a.serial = kSerial;
    a.start = QDateTime(QDate(2024, 3, 1), QTime(8, 10), Qt::OffsetFromUTC, 3 * 3600);
    a.end = a.start.addSecs(35);
    TestRun b = RunOf(2, 6);
    b.serial = kSerial;
    b.start = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::OffsetFromUTC, 3 * 3600);
    b.end = b.start.addSecs(20);
    b.failedFunctions = {QStringLiteral("<script>alert(\"x\")</script>"), QStringLiteral("Клапан")};
    Ship(t, "A", "t-A", testRunLine(RunOf(1, 5)) + testRunLine(a), testRunLineKind());
    Ship(t, kHostileStand, "t-B", testRunLine(b), testRunLineKind());
    Ship(t, "A", "s-A",
         serviceLogLine(Upload(Wall(7, 0), QStringLiteral("old.hex"), 'a', QStringLiteral("Иванов <b>\"&'"))) +
             serviceLogLine(Upload(Wall(9, 0), QStringLiteral("new.hex"), 'c', QStringLiteral("Петров"))),
         serviceLogLineKind());
    // A's label printer jammed once, then printed; another board's label is not this one's.
    auto label = [](int hour, int minute, const QString& text, bool ok, const QString& why) {
        StandEvent e;
        e.kind = StandEvent::Kind::Label;
        e.at = QDateTime(QDate(2024, 3, 1), QTime(hour, minute), Qt::OffsetFromUTC, 3 * 3600);
        e.serial = text;
        e.labelOk = ok;
        e.detail = why;
        return standEventLine(e);
    };
    Ship(t, "A", "e-A",
         label(8, 11, kSerial, false, QStringLiteral("нет бумаги")) + label(8, 12, kSerial, true, {}) +
             label(8, 13, QStringLiteral("24-00016"), true, {}),
         standEventLineKind());
    ASSERT_TRUE(t.query("INSERT INTO stendzorva.stands (stand_name, host, firmware_file_sha256, firmware_image_sha256, "
                        "firmware_file_name, firmware_uploaded, firmware_uploaded_by) "
                        "VALUES ($1, 'pc', 'ffff', 'eeee', 'live.hex', '2024-02-01 05:00:00+00', 'Сидоров')",
                        {kHostileStand})
                    .ok);
}

}  // namespace

TEST(BoardSheet, GathersTheBoardOverAllStands)
{
    TestDatabase t;
    InsertBoard(t);
    std::string why;
    const auto sheet = recordBoardSheet(t.db(), kSerial, &why);
    ASSERT_TRUE(sheet) << why;
    EXPECT_TRUE(sheet->found);
    EXPECT_EQ(sheet->serial, kSerial);

    // The lines and runs are the serial's own questions, not a copy of them.
    const auto rows = findSerialInRecord(t.db(), kSerial, &why);
    const auto runs = findSerialTestRuns(t.db(), kSerial, &why);
    ASSERT_TRUE(rows && runs) << why;
    ASSERT_EQ(sheet->lines.size(), rows->size());
    ASSERT_EQ(sheet->lines.size(), 4u);
    for (size_t i = 0; i < rows->size(); ++i) {
        EXPECT_EQ(sheet->lines[i].raw, (*rows)[i].raw) << i;
        EXPECT_EQ(sheet->lines[i].refused, (*rows)[i].refused) << i;
    }
    EXPECT_TRUE(sheet->lines.back().refused);
    ASSERT_EQ(sheet->runs.size(), runs->size());
    ASSERT_EQ(sheet->runs.size(), 2u);
    for (size_t i = 0; i < runs->size(); ++i) {
        EXPECT_EQ(sheet->runs[i].stand, (*runs)[i].stand) << i;
        EXPECT_EQ(sheet->runs[i].run, (*runs)[i].run) << i;
    }

    EXPECT_EQ(sheet->stands, (QStringList{QStringLiteral("A"), QString::fromStdString(kHostileStand)}));
    EXPECT_EQ(sheet->firstSeen, QDateTime(QDate(2024, 3, 1), QTime(8, 0), QTimeZone::utc()));
    EXPECT_EQ(sheet->lastSeen, QDateTime(QDate(2024, 3, 1), QTime(10, 0, 20), QTimeZone::utc()));
    ASSERT_TRUE(sheet->verdict);
    EXPECT_EQ(*sheet->verdict, TestOutcome::NotPassed);

    // A: the upload before the programming, not the later one; B: its live row.
    ASSERT_EQ(sheet->firmware.size(), 2u);
    const BoardFirmware& a = sheet->firmware[0];
    EXPECT_EQ(a.boardAt, QDateTime(QDate(2024, 3, 1), QTime(8, 0), QTimeZone::utc()));
    ASSERT_TRUE(a.firmware);
    EXPECT_FALSE(a.fromLiveRow);
    EXPECT_EQ(a.firmware->fileName, QStringLiteral("old.hex"));
    EXPECT_EQ(a.firmware->uploadedBy, QStringLiteral("Иванов <b>\"&'"));
    EXPECT_EQ(a.firmware->fileSha256, QString::fromLatin1(QByteArray(32, 'a').toHex()));
    const BoardFirmware& b = sheet->firmware[1];
    ASSERT_TRUE(b.firmware);
    EXPECT_TRUE(b.fromLiveRow);
    EXPECT_EQ(b.firmware->fileName, QStringLiteral("live.hex"));
    EXPECT_EQ(b.firmware->uploaded, QDateTime(QDate(2024, 2, 1), QTime(5, 0), QTimeZone::utc()));

    ASSERT_EQ(sheet->labels.size(), 2u);
    EXPECT_EQ(sheet->labels[0].stand, QStringLiteral("A"));
    EXPECT_EQ(sheet->labels[0].atLocal, QDateTime(QDate(2024, 3, 1), QTime(8, 11), QTimeZone::utc()));
    EXPECT_EQ(sheet->labels[0].ok, std::optional<bool>(false));
    EXPECT_EQ(sheet->labels[0].detail, QStringLiteral("нет бумаги"));
    EXPECT_EQ(sheet->labels[1].ok, std::optional<bool>(true));

    // Before any upload of A's, the firmware is not known, and the live row
    // is not taken for it: it is of a later upload.
    Ship(t, "A", "j-A2", Line(Wall(6, 0), QStringLiteral("24-00018"), "Программирование", 1, "OK", 5),
         journalLineKind());
    const auto early = recordBoardSheet(t.db(), QStringLiteral("24-00018"), &why);
    ASSERT_TRUE(early) << why;
    ASSERT_EQ(early->firmware.size(), 1u);
    EXPECT_FALSE(early->firmware[0].firmware);
    EXPECT_FALSE(early->verdict);
}

// The page shows what the record holds as text: no markup, no script, no
// control character of a name gets through.
TEST(BoardSheet, PageShowsHostileTextsAsText)
{
    TestDatabase t;
    InsertBoard(t);
    std::string why;
    const auto sheet = recordBoardSheet(t.db(), kSerial, &why);
    ASSERT_TRUE(sheet) << why;
    ReportFrame frame;
    frame.plantName = QStringLiteral("Завод <№1>");
    const QString page = boardSheetHtml(*sheet, frame);

    EXPECT_FALSE(page.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    EXPECT_FALSE(page.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(page.contains(QChar(0x01)));
    const struct {
        const char* shown;
    } expected[] = {
        {"B &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;\xEF\xBF\xBD&quot;"},  // the stand, U+FFFD for \x01
        {"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;, Клапан"},           // the failed functions
        {"Иванов &lt;b&gt;&quot;&amp;&#39;"},                                       // who uploaded
        {"Завод &lt;№1&gt;"},
        {"24-00017 is not a line"},
        {"<span class=\"flag\">отклонена</span>"},
        {"<td class=\"n\">01.03.2024</td><td class=\"n\">08:00:00</td><td>Программирование</td>"},
        {"<td class=\"n\">01.03.2024 10:00:00</td>"},
        {"не годна"},
        {"old.hex"},
        {"title=\"6161616161616161616161616161616161616161616161616161616161616161\""},
        {"нет бумаги"},  // why the first label did not print
    };
    for (const auto& e : expected)
        EXPECT_TRUE(page.contains(QString::fromUtf8(e.shown))) << e.shown;
    EXPECT_FALSE(page.contains(QStringLiteral("new.hex")));
}

// Never seen: found is false and nothing else is asked. A record without the
// stand events (a schema before the labels) has no labels rather than failing.
TEST(BoardSheet, NeverSeenAndNoLabelsTable)
{
    TestDatabase t;
    InsertBoard(t);
    ASSERT_TRUE(t.query("DROP TABLE IF EXISTS stendzorva.stand_events").ok);
    std::string why;
    const auto none = recordBoardSheet(t.db(), QStringLiteral("24-77777"), &why);
    ASSERT_TRUE(none) << why;
    EXPECT_FALSE(none->found);
    EXPECT_TRUE(none->lines.empty() && none->runs.empty() && none->firmware.empty());
    const auto seen = recordBoardSheet(t.db(), kSerial, &why);
    ASSERT_TRUE(seen) << why;
    EXPECT_TRUE(seen->found);
    EXPECT_TRUE(seen->labels.empty());

    PgConnection lost;
    lost.connect("host=127.0.0.1 port=1 dbname=none connect_timeout=1", 2000);
    why.clear();
    EXPECT_FALSE(recordBoardSheet(lost, kSerial, &why));
    EXPECT_FALSE(why.empty());
}

// stendzorva-cli db report board: the page written whole into the file asked
// for, the plain text without it, and a serial never seen as db find says it.
TEST(BoardSheet, CliWritesTheSheet)
{
    TestDatabase t;
    InsertBoard(t);
    TempDir dir;
    const QString db = QString::fromStdString(t.connInfo());
    const QString html = QString::fromStdString(dir.file("24-00017.html"));

    CliRun r = Cli({"db", "report", "board", kSerial, "--html", html, "--plant-name", "Завод <№1>", "--db", db});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    const QString page = QString::fromUtf8(QByteArray::fromStdString(dir.read("24-00017.html")));
    EXPECT_TRUE(page.startsWith(QStringLiteral("<!DOCTYPE html>")));
    for (const char* shown : {"Завод &lt;№1&gt;", "Серийный номер 24-00017", "old.hex", "не годна",
                              "B &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(shown))) << shown;
    EXPECT_TRUE(page.trimmed().endsWith(QStringLiteral("</html>")));
    // Nothing beside the page: its temporary file was renamed, not left.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("24-00017.html")});

    r = Cli({"db", "report", "board", kSerial, "--db", db});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The summary, four journal lines, two runs, two stands' firmware, two labels.
    ASSERT_EQ(lines.size(), 11) << r.out.toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^label "))).size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("verdict: not passed"))) << lines[0].toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^line "))).size(), 4);
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^run "))).size(), 2);
    EXPECT_TRUE(r.out.contains(QStringLiteral("old.hex")));
    EXPECT_FALSE(r.out.contains(QChar(0x01)));  // the hostile stand's control character, escaped

    struct Fails {
        QStringList args;
        int status;
        const char* says;
    };
    const QString missing = QString::fromStdString(dir.file("no/such/folder/x.html"));
    const Fails fails[] = {
        {{"db", "report", "board", "24-77777", "--html", html + ".2", "--db", db}, 1, "not in the record"},
        {{"db", "report", "board", kSerial, "--html", missing, "--db", db}, 1, "no/such/folder"},
        {{"db", "report", "board", "--db", db}, 2, "db report board"},
        {{"db", "report", "shelf", kSerial, "--db", db}, 2, "db report board"},
    };
    for (const Fails& f : fails) {
        r = Cli(f.args);
        EXPECT_EQ(r.status, f.status) << f.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(f.says))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(html + QStringLiteral(".2")));
}
