#pragma once
// stendzorva-label SN=<text> [--side left|right] [--output FILE.pdf|FILE.png]
//                  [--preview] [--printer NAME] [--config FILE] [--data-dir DIR]
#include "label/Side.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct LabelOptions {
    QByteArray serial;             // the bytes after "SN=", untouched
    std::optional<Side> side;
    QString output;                // .pdf or .png; empty: print
    bool preview = false;
    QString printer;
    QString config;
    QString dataDir;
    bool help = false;
    bool version = false;
};

struct CommandLineParse {
    std::optional<LabelOptions> options;
    QString error;
};

// The arguments after the program's name, as bytes: the serial is never
// decoded by a locale.
CommandLineParse parseCommandLine(const QList<QByteArray>& args);

// LblPrintR.exe prints the right label, LblPrint.exe the left one (any
// letter case, any folder); any other name leaves the choice to the settings.
std::optional<Side> sideFromProgramName(const QByteArray& argv0);

QString usageText();
