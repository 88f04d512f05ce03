#pragma once
// The text after "SN=": printed as it is, never interpreted. What cannot be
// printed as one line of text is refused with a reason.
#include <QByteArray>
#include <QString>

constexpr int kMaxSerialLength = 64;  // characters; no serial number comes near it

struct SerialText {
    QString text;
    QString problem;  // empty when the text can be printed
};

// From the argument's bytes: UTF-8, as the main program passes it.
SerialText checkSerial(const QByteArray& utf8);

// The serial for a log line: control characters and backslashes escaped, long
// texts cut, so a line stays one line.
QString serialForLog(const QByteArray& utf8);
