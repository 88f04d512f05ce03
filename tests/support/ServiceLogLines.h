#pragma once
// The service log as the tests read it back.
#include "core/service/ServiceLog.h"

#include <QProcess>
#include <QString>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

// Every line of a service log's bytes; a line that does not read back fails the test.
inline std::vector<ServiceLogEntry> ServiceLogEntriesIn(const std::string& bytes)
{
    std::vector<ServiceLogEntry> out;
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        end = end == std::string::npos ? bytes.size() : end;
        ServiceLogEntry e;
        EXPECT_TRUE(parseServiceLogLine(std::string_view(bytes).substr(start, end - start), e))
            << bytes.substr(start, end - start);
        out.push_back(e);
        start = end + 1;
    }
    return out;
}

// What sha256sum prints for the file: the file on its input, as it marks odd
// names in its output with a backslash.
inline QString Sha256sumOf(const std::string& path)
{
    QProcess p;
    p.setStandardInputFile(QString::fromStdString(path));
    p.start(QStringLiteral("sha256sum"), {});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("(sha256sum failed)");
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}
