#pragma once
// /metrics: the stands and the shift as the record has them, and the
// service's own requests, in Prometheus's text format. The figures are read
// by PlantRecord; what is written from them is decided here, without a
// database.
#include "PrometheusText.h"

#include "record/RecordQueries.h"
#include "record/TestRunQueries.h"

#include <QString>
#include <map>
#include <optional>
#include <vector>

// What one scrape reads from the record, this shift's.
struct PlantMetricsFigures {
    std::vector<RecordStand> stands;               // the live rows
    std::vector<RecordStandFigures> journal;       // per stand by name; the total ("") too
    std::vector<RecordRunCounts> runs;             // per stand by name; the total ("") too
    RecordFailedByStage failedRuns;  // by stand name: the failed runs by last stage
    struct Yield {
        long long boards = 0, firstPass = 0;
    };
    std::map<QString, Yield> standYield;  // by stand name, the stand's journal counted alone
    Yield shiftYield;                     // all stands, a board counted once wherever it went
    qint64 shiftStartEpoch = 0;           // the shift's start, Unix seconds
};

// The service's requests by path and status, and how long each took. The
// path is one of the service's own or "other", so no client can grow the
// number of series.
class PlantHttpStats {
public:
    void record(const QByteArray& path, int status, double seconds);
    void write(PrometheusText& out) const;
    // "/api/serial/24-00001" -> "/api/serial"; anything not the service's -> "other".
    static QByteArray pathLabel(const QByteArray& path);

private:
    std::map<std::pair<QByteArray, int>, long long> requests_;
    std::map<QByteArray, DurationHistogram> durations_;
};

// The whole page; without figures (the database did not answer) the
// service's own families and stendzorva_plant_database_up 0.
QByteArray plantMetricsText(const std::optional<PlantMetricsFigures>& figures, const PlantHttpStats& http);
