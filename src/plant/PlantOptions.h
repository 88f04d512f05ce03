#pragma once
// stendzorva-plant's settings: the command line first, then its environment
// (the unit reads /etc/stendzorva/plant.conf into it), then the defaults.
#include "PlantHandler.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QStringList>

struct PlantOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8080;
    RecordAccess record;
    HandlerLimits limits;
    QString wwwDir;   // the page's files
    QString chartJs;  // Debian's Chart.js
    QString plantName;  // the printable reports' heading; "" for none
    int reportAgeSeconds = 300;  // a shift report's; 0: made for each request
};

struct ParsedPlantOptions {
    std::optional<PlantOptions> options;  // nothing: error (or help) says why
    QString error;
    bool help = false;
};

QString plantHelpText();
// defaultWww: the folder of the page's files when neither --www nor the
// environment names one.
ParsedPlantOptions parsePlantOptions(const QStringList& arguments, const QProcessEnvironment& env,
                                     const QString& defaultWww);
