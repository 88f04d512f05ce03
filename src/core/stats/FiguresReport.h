#pragma once
// The figures as stendzorva-cli prints them: JSON for programs, lines of
// text for people. Kept here so every front end says the same.
#include "core/stats/ProductionStats.h"

#include <QJsonObject>
#include <QStringList>

QJsonObject FiguresJson(const ProductionFigures& figures, StatsGrouping grouping);
QStringList FiguresText(const ProductionFigures& figures, StatsGrouping grouping);
// "87.5 %" (one decimal), "-" with nothing to divide.
QString YieldText(long long part, long long whole);
