/*
 * Checks how findSerialRangeChange finds, in service log text, the newest serial-range line that
 * was written and whose after-text names the range the stand holds now. It also checks
 * findSerialRangeChangeInFile, which does the same from a file on disk. Lines are built by
 * serviceLogLine from fixed entries, so each line differs only in its person, result, after-text
 * or action.
 */
#include "core/service/RangeChange.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// The time and host are fixed for every line. The action defaults to SerialRange, so a line of
// another kind needs it passed on purpose.
std::string Line(const char* osUser, const char* person, const char* result, const QString& after,
                 ServiceAction action = ServiceAction::SerialRange)
{
    ServiceLogEntry e;
    e.time = QDateTime::fromString(QStringLiteral("2026-12-01T10:00:00.000+03:00"), Qt::ISODateWithMs);
    e.host = QStringLiteral("stand-2");
    e.osUser = QLatin1String(osUser);
    e.person = QLatin1String(person);
    e.action = action;
    e.result = QLatin1String(result);
    e.after = after;
    return serviceLogLine(e);
}

SerialRange Range(uint8_t year, uint16_t start, uint16_t last, uint32_t count)
{
    SerialRange r;
    r.startYear = r.lastYear = year;
    r.startNumber = start;
    r.lastNumber = last;
    r.count = count;
    return r;
}

}  // namespace

TEST(RangeChange, TheNewestLineThatWroteWhatTheStandHolds)
{
    const SerialRange now = Range(17, 1, 999, 500);
    // Only op's and anna's lines match. Boris was refused, vera's count is 501, not 500, and
    // gleb's line is a stand-number line. Anna's is the later of the two, so it wins. The cut-off
    // fragment at the end must not stop the search.
    const std::string log = Line("op", "", "written", QStringLiteral("17-1..17-999 count 500")) +
                            Line("eng", "anna", "written", QStringLiteral("17-00001..17-00999 count 500")) +
                            Line("eng", "boris", "refused", QStringLiteral("17-1..17-999 count 500")) +
                            Line("eng", "vera", "written", QStringLiteral("17-1..17-999 count 501")) +
                            Line("eng", "gleb", "written", QStringLiteral("17-1..17-999 count 500"),
                                 ServiceAction::StandNumber) +
                            "{\"action\":\"serial_range\",\"cut";
    const std::optional<ServiceLogEntry> found = findSerialRangeChange(log, now);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->person, QStringLiteral("anna"));  // zeros typed in front are the same number
    EXPECT_FALSE(findSerialRangeChange(log, Range(17, 1, 999, 502)));
    EXPECT_FALSE(findSerialRangeChange("", now));
    EXPECT_FALSE(findSerialRangeChange(Line("op", "", "written", QStringLiteral("garbage")), now));

    TempDir dir;
    // The log follows 1,500,000 filler bytes with no line break, and anna's line must still be
    // found.
    dir.write("StendZorva.service", std::string(1500000, 'x') + "\n" + log);
    const std::optional<ServiceLogEntry> tail = findSerialRangeChangeInFile(dir.file("StendZorva.service"), now);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->person, QStringLiteral("anna"));
    EXPECT_FALSE(findSerialRangeChangeInFile(dir.file("none"), now));
}
