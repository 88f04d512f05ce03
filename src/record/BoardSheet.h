#pragma once
// A board's traceability sheet: everything the record holds about one serial
// number over all stands, for a person who must show where and when the
// board was programmed and tested, with which firmware, and what was found.
//
// Wall-clock times (firstSeen, lastSeen, boardAt, a label's atLocal) are the
// stands' own clocks as the journal shows them, kept in a QDateTime of UTC so
// that nothing converts them.
#include "record/RecordQueries.h"
#include "record/ReportHtml.h"
#include "record/ServiceLogShipping.h"
#include "record/TestRunQueries.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

class PgConnection;

// The firmware a stand had when it handled the board.
struct BoardFirmware {
    QString stand;
    // The board's line or run the firmware is the one of: its last
    // programming on the stand, else the first time the stand saw it.
    QDateTime boardAt;
    std::optional<StandFirmware> firmware;  // nothing: no upload known before boardAt
    // From the stand's live row: its service log in the record has no
    // upload at all, so the time of the upload cannot be checked.
    bool fromLiveRow = false;
};

struct BoardLabel {
    QString stand;
    QDateTime at;       // the instant; invalid when the row has none
    QDateTime atLocal;  // the stand's clock
    QString text;       // as printed
    std::optional<bool> ok;  // nothing while not known
    QString detail;          // why it failed
    bool refused = false;
};

struct BoardSheet {
    QString serial;
    bool found = false;  // any journal line or run holds it
    std::vector<RecordRow> lines;     // oldest first, refused ones included
    std::vector<RecordTestRun> runs;  // oldest first, refused ones included
    QStringList stands;               // that handled it, in the order they first did
    QDateTime firstSeen, lastSeen;    // invalid when only refused lines name it
    // The outcome of the last run that can be read: the board's verdict.
    std::optional<TestOutcome> verdict;
    std::vector<BoardFirmware> firmware;  // per stand, in the order of stands
    std::vector<BoardLabel> labels;       // oldest first
};

std::optional<BoardSheet> recordBoardSheet(PgConnection& db, const QString& serial, std::string* error = nullptr);

// The sheet as a printable page in the frame of the reports (the frame's
// title and subtitle are the sheet's own when empty).
QString boardSheetHtml(const BoardSheet& sheet, const ReportFrame& frame);
