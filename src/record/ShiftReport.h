#pragma once
// The report a shift supervisor hands over with: one shift's figures per
// stand and for the plant, how the stands spent it, why boards failed, how
// long the stages took against the month before, who serviced what and the
// firmware in use. Every figure is asked of the same queries the page and
// db stats ask, so the paper and the screen agree for the same period.
#include "record/RecordQueries.h"
#include "record/ServiceLogQueries.h"
#include "record/StandStateQueries.h"
#include "record/TestRunQueries.h"
#include "core/stats/ProductionStats.h"

#include <QDate>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class PgConnection;
struct ReportFrame;

// A shift of the stand's clock: its first day and its number (1 = the first
// start of the day), and its period.
struct ShiftChoice {
    QDate date;
    int number = 1;
    int count = 1;  // shifts a day
    StatsPeriod period;
};
// Shift number (1..starts) of the date; nothing for a number out of range
// or a date the journal's times cannot hold.
std::optional<ShiftChoice> shiftOf(const QDate& date, int number, const ShiftStarts& starts);
// The shift that holds t.
ShiftChoice shiftAt(JournalTime t, const ShiftStarts& starts);
// The shift before and after; nothing past the journal's dates.
std::optional<ShiftChoice> previousShift(const ShiftChoice& shift, const ShiftStarts& starts);
std::optional<ShiftChoice> nextShift(const ShiftChoice& shift, const ShiftStarts& starts);
// "13.12.2026" or "2026-12-13"; nothing for anything else.
std::optional<QDate> parseShiftDate(const QString& text);

using StateTimesQuery =
    std::function<std::optional<std::vector<StandStateTime>>(PgConnection&, const RecordRunFilter&, std::string*)>;
// How the live record's callers read the stands' state times: a program not
// heard of for silentAfterSeconds counts as not running from its last word.
StateTimesQuery recordShiftStateTimes(int silentAfterSeconds = kDefaultSilentAfterSeconds);

struct ShiftReportQuery {
    // Nothing for both: the shift now running. A number without a date: that
    // shift of the running shift's date; a date without one: its first shift.
    std::optional<QDate> date;
    std::optional<int> number;
    ShiftStarts shifts = defaultShiftStarts();
    std::optional<JournalTime> now;  // the stand's clock; nothing: this machine's
    // The stands' seconds per activity over the shift; nullptr leaves the
    // report without them.
    StateTimesQuery stateTimes = nullptr;
};
// The query's shift; nothing when its date or number is out of range.
std::optional<ShiftChoice> chooseShift(const ShiftReportQuery& query);

inline constexpr int kShiftReportBaselineDays = 30;

struct ShiftStandFigures {
    QString stand;  // the record's name; "" for the plant
    long long passed = 0;             // test lines OK, as db stats counts them
    long long failedProgramming = 0;
    long long failedRuns = 0;         // test runs not passed
    long long boards = 0, firstPass = 0;
    long long bestHour = 0;  // most boards passed in one clock hour of the days before the shift's end
    double firstPassYield() const { return boards ? double(firstPass) / double(boards) : 0.0; }
};

struct ShiftStageTime {
    int stage = 0;
    long long runs = 0, medianMs = 0;              // passed runs of the shift
    long long baselineRuns = 0, baselineMedianMs = 0;  // of the days before the shift's end
};

struct ShiftFirmware {
    QString stand, file, imageSha256, uploadedBy;
    QDateTime uploaded;  // the stand's clock as it said it; invalid when not known
    bool differs = false;  // not the image most stands have
};

struct ShiftReport {
    ShiftChoice shift;
    QDateTime made;  // when its figures were asked (this machine's clock)
    std::vector<ShiftStandFigures> stands;  // by name
    ShiftStandFigures plant;  // boards counted over all stands: one board tested elsewhere is one
    // As recordStateTimes answers (per stand, the sum over all last); empty
    // when the query had no way to ask.
    std::vector<StandStateTime> states;
    RecordFailures failures;  // by function
    std::vector<ShiftStageTime> stages;
    std::vector<RecordServiceAction> service;
    std::vector<ShiftFirmware> firmware;
};

std::optional<ShiftReport> recordShiftReport(PgConnection& db, const ShiftReportQuery& query,
                                             std::string* error = nullptr);

// The printable page (Russian); the frame's title and subtitle are set here.
QString shiftReportHtml(const ShiftReport& report, const ReportFrame& frame);
// "Смена 1, 13.12.2026 08:00 – 20:00"
QString shiftReportSubtitle(const ShiftChoice& shift);
