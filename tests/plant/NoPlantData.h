/*
 * Gives tests a PlantData in which each of its nine answers is std::nullopt, so a double derives
 * from it and overrides only the answers it needs. In BoardSheetStatuses, a nullopt from
 * boardSheet is answered 503 "база недоступна".
 */
#pragma once
// A PlantData with no answers: a test's double overrides what it answers.
#include "PlantHandler.h"

struct NoPlantData : PlantData {
    std::optional<QJsonObject> stands() override { return std::nullopt; }
    std::optional<QJsonObject> shift() override { return std::nullopt; }
    std::optional<QJsonObject> yield() override { return std::nullopt; }
    std::optional<QJsonObject> serial(const QString&) override { return std::nullopt; }
    std::optional<QJsonObject> failures(const FailuresQuery&) override { return std::nullopt; }
    std::optional<QJsonObject> service(const FailuresQuery&) override { return std::nullopt; }
    std::optional<PlantMetricsFigures> metrics() override { return std::nullopt; }
    std::optional<BoardSheet> boardSheet(const QString&) override { return std::nullopt; }
    std::optional<ShiftReport> shiftReport(const ShiftReportQuery&) override { return std::nullopt; }
};
