#pragma once
// Hands a rendered label to CUPS with libcups, so each failure has its own
// reason: the queue is missing, the queue is stopped or refuses jobs, or CUPS
// itself did not take the job. Returns once the job is in the queue.
#include <QByteArray>
#include <QString>

enum class PrintFailure { None, NoPrinter, Stopped, Cups };

struct PrintRequest {
    QString printer;   // CUPS queue ("name" or "name/instance"); empty: the CUPS default
    QString options;   // "name=value ..." as lp -o takes them, e.g. "media=Custom.58x40mm"
    QString title;
    QByteArray pdf;
};

struct PrintOutcome {
    PrintFailure failure = PrintFailure::None;
    QString message;   // the reason, when failure is set
    QString printer;   // the queue the label went to
    int jobId = 0;
};

PrintOutcome printLabelPdf(const PrintRequest& request);
