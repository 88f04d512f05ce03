/*
 * Runs a Python script on the workbook, parses its JSON output, then picks out the first sheet and
 * a cell by address.
 */
#pragma once
// Reads an exported workbook back through openpyxl, an independent reader.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

inline QJsonObject ReadXlsx(const QString& path, QString* error = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(TESTS_SOURCE_DIR "/ui/read_xlsx.py"), path});
    // A run longer than 60 seconds or a nonzero exit returns an empty object, with stderr put into
    // error when given.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        if (error)
            *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

inline QJsonObject FirstSheet(const QJsonObject& book)
{
    // An empty or absent sheets array yields an empty object.
    return book[QStringLiteral("sheets")].toArray().at(0).toObject();
}

inline QJsonObject CellOf(const QJsonObject& sheet, const QString& address)
{
    return sheet[QStringLiteral("cells")].toObject()[address].toObject();
}
