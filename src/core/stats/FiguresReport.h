#pragma once
// The figures as stendzorva-cli prints them: JSON for programs, lines of
// text for people. Kept here so every front end says the same.
#include "core/stats/ProductionStats.h"

#include <QJsonObject>
#include <QStringList>

QJsonObject figuresJson(const ProductionFigures& figures, StatsGrouping grouping);
QStringList figuresText(const ProductionFigures& figures, StatsGrouping grouping);
// "87.5 %" (one decimal), "-" with nothing to divide.
QString yieldText(long long part, long long whole);
