#pragma once
// stendzorva-label.log in the data folder: one UTF-8 line per failed label,
//   2024-03-05 14:07:09 right SN=17-00023 exit=6: очередь принтера «Zebra» остановлена
// appended in one write, so labels failing at once never mix their lines.
// Past 1 MiB the log becomes stendzorva-label.log.1 and a new one starts.
#include "label/Side.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

extern const char* const kLabelLogName;  // "stendzorva-label.log"

QString failureLine(const QDateTime& when, Side side, const QByteArray& serial, int exitCode, const QString& reason);

// False when the log cannot be written (the caller still says it on stderr).
bool appendFailure(const QString& logPath, const QString& line);
