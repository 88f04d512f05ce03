// /report/shift decided without sockets or a database: the token, the shift
// asked for, a database that is down, and the page with its screen links.
#include "PlantHandler.h"
#include "SharedAnswers.h"

#include "record/ShiftReport.h"

#include "NoPlantData.h"

#include <gtest/gtest.h>

namespace {

// Answers with a report of the shift asked for (or nothing when down) and
// keeps what it was asked.
struct FakeReports : NoPlantData {
    // When set, shiftReport answers nothing, which the route must turn into the 503 cases of the
    // table below.
    bool down = false;
    // The last query passed in. Each case resets it, so an empty value after a request shows the
    // data source was never called.
    std::optional<ShiftReportQuery> asked;
    std::optional<ShiftReport> shiftReport(const ShiftReportQuery& query) override
    {
        // The query is kept before the down check, so a request answered with 503 still counts as
        // having asked.
        asked = query;
        if (down)
            return std::nullopt;
        ShiftReport r;
        // The result of chooseShift is dereferenced without a check. The route only passes shifts
        // it has accepted, and the case table checks this through asked: every 400 leaves it
        // empty.
        r.shift = *chooseShift(query);
        ShiftStandFigures s;
        // A stand name carrying markup, so the page test can check that it comes out escaped, not
        // as tags.
        s.stand = QStringLiteral("<b>Участок 1</b>");
        s.passed = 412;
        r.stands = {s};
        // The plant's totals are the one stand's figures with the name cleared.
        r.plant = s;
        r.plant.stand.clear();
        return r;
    }
};

// The target is split at its first '?'. For "/report/shift?shift=2" the path is "/report/shift"
// and the query is "shift=2". The default authorization is the bearer form of the handler's token.
// Passing "" leaves only a ?token= in the target to authenticate the request.
HttpIn Get(const char* target, const char* authorization = "Bearer tok")
{
    HttpIn in;
    in.method = "GET";
    const QByteArray t = target;
    const qsizetype q = t.indexOf('?');
    in.path = q < 0 ? t : t.left(q);
    if (q >= 0)
        in.query = QUrlQuery(QString::fromUtf8(t.mid(q + 1)));
    in.authorization = authorization;
    in.client = QStringLiteral("192.0.2.1");
    return in;
}

// PlantHandler is built from references to site, data and limits. It is declared after them
// because members are constructed in declaration order.
struct ShiftReportRoute : ::testing::Test {
    PlantSite site;  // no files: the route needs none
    FakeReports data;
    // "tok" is the token that both the Bearer header and ?token= are checked against.
    HandlerLimits limits{"tok", 0, 0};
    PlantHandler handler{site, data, limits};
};

}  // namespace

TEST_F(ShiftReportRoute, StatusesOfTheShiftReport)
{
    // One request per case: the auth header, whether the database is down, and the status and body
    // fragment expected.
    struct Case {
        const char* target;
        const char* authorization;
        bool down;
        int status;
        const char* contains;
    };
    const Case cases[] = {
        {"/report/shift", "", false, 401, "ключ"},
        {"/report/shift?token=nope", "", false, 401, "ключ"},
        {"/report/shift?date=2026-13-01", "Bearer tok", false, 400, "дата"},
        {"/report/shift?date=yesterday", "Bearer tok", false, 400, "дата"},
        {"/report/shift?date=%27%3B%20DROP%20TABLE%20stendzorva.stands%3B--", "Bearer tok", false, 400, "дата"},
        {"/report/shift?date=13.12.2026&shift=3", "Bearer tok", false, 400, "смен"},
        {"/report/shift?shift=0", "Bearer tok", false, 400, "смен"},
        {"/report/shift?shift=x", "Bearer tok", false, 400, "смен"},
        {"/report/shift?shift=-1", "Bearer tok", false, 400, "смен"},
        {"/report/shift?shift=999", "Bearer tok", false, 400, "смен"},
        {"/report/shift", "Bearer tok", true, 503, "база недоступна"},
        {"/report/shift?date=13.12.2026&shift=2", "Bearer tok", true, 503, "база недоступна"},
        {"/report/shift", "Bearer tok", false, 200, "Отчёт за смену"},
        {"/report/shift?token=tok&date=13.12.2026", "", false, 200, "Смена 1, 13.12.2026 08:00 – 20:00"},
        {"/report/shift?date=2026-12-13&shift=2", "Bearer tok", false, 200,
         "Смена 2, 13.12.2026 20:00 – 14.12.2026 08:00"},
        {"/report/shift/", "Bearer tok", false, 404, "не найдено"},
    };
    // One handler and one FakeReports serve every case. Resetting down and asked per case keeps
    // each case from seeing another's state.
    for (const Case& c : cases) {
        data.down = c.down;
        data.asked.reset();
        const HttpOut out = handler.handle(Get(c.target, c.authorization));
        EXPECT_EQ(out.status, c.status) << c.target;
        EXPECT_TRUE(QString::fromUtf8(out.body).contains(QString::fromUtf8(c.contains)))
            << c.target << ": " << out.body.left(300).toStdString();
        // Every answer, error pages included, must carry Cache-Control: no-store.
        EXPECT_TRUE(out.headers.contains({QByteArray("Cache-Control"), QByteArray("no-store")})) << c.target;
        // The database is asked only for a shift that exists, by someone who may.
        EXPECT_EQ(data.asked.has_value(), c.status == 200 || c.status == 503) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(out.contentType, QByteArray("text/html; charset=utf-8")) << c.target;
        }
    }
}

TEST_F(ShiftReportRoute, AsksTheChosenShiftAndLinksItsNeighbours)
{
    // The shift starts are minutes since midnight: 7*60 is 07:00 and 19*60 is 19:00. So shift 1
    // runs 07:00–19:00 and shift 2 runs overnight into the next day.
    handler.setReportSettings(QStringLiteral("Завод \"Зоря\""), {7 * 60, 19 * 60});
    const HttpOut out = handler.handle(Get("/report/shift?date=01.03.2024&shift=1&token=tok", ""));
    ASSERT_EQ(out.status, 200) << out.body.toStdString();
    ASSERT_TRUE(data.asked);
    EXPECT_EQ(data.asked->date, QDate(2024, 3, 1));
    EXPECT_EQ(data.asked->number, 1);
    const QString html = QString::fromUtf8(out.body);
    EXPECT_TRUE(html.contains(QStringLiteral("Смена 1, 01.03.2024 07:00 – 19:00")));
    // The quotes in the plant's name must come out as entities.
    EXPECT_TRUE(html.contains(QStringLiteral("Завод &quot;Зоря&quot;")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;Участок 1&lt;/b&gt;")));
    // The night before and the night after, the token kept; the page itself.
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"shift?date=2024-02-29&amp;shift=2&amp;token=tok\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"shift?date=2024-03-01&amp;shift=2&amp;token=tok\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"../?token=tok\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("<nav class=\"screen\">")));
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));

    // The running shift has no next one to link to yet.
    const HttpOut now = handler.handle(Get("/report/shift"));
    // Without date or shift the route picks the running shift. The same two starts are given to
    // shiftAt below to know which one that is.
    ASSERT_EQ(now.status, 200);
    ASSERT_TRUE(data.asked && data.asked->date && data.asked->number);
    const ShiftChoice running = shiftAt(nowAsJournalTime(), {7 * 60, 19 * 60});
    EXPECT_EQ(*data.asked->date, running.date);
    EXPECT_EQ(*data.asked->number, running.number);
    // A header-authenticated request for the running shift links only the shift before it, and the
    // back link has no token.
    EXPECT_EQ(QString::fromUtf8(now.body).count(QStringLiteral("href=\"shift?")), 1);
    EXPECT_TRUE(QString::fromUtf8(now.body).contains(QStringLiteral("href=\"../\"")));
}

// Through the answers the service shares, none of them allowed an age: a
// report, and none (not an old one) when the database stopped answering.
TEST(ShiftReportShared, GivenAndNeverOldWhenTheDatabaseIsDown)
{
    FakeReports fake;
    struct Forward : FakeReports {
        explicit Forward(FakeReports& to) : to_(to) {}
        std::optional<ShiftReport> shiftReport(const ShiftReportQuery& q) override { return to_.shiftReport(q); }
        FakeReports& to_;
    };
    // The factory makes a Forward for each instance SharedPlantData asks for, so all of them reach
    // the one fake. The zero lifetimes let no answer be kept.
    SharedPlantData shared([&fake] { return std::make_unique<Forward>(fake); }, 1, 0, 0, ShiftReportLife{0, 0});
    ShiftReportQuery q;
    q.date = QDate(2026, 12, 13);
    q.number = 2;
    const auto report = shared.shiftReport(q);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->shift.number, 2);
    EXPECT_EQ(report->stands.at(0).passed, 412);
    // With the database down, the same shift asked again gives nothing, not the report made a
    // moment before.
    fake.down = true;
    EXPECT_FALSE(shared.shiftReport(q));
}
