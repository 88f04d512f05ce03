/*
 * Sends a rendered PDF to a CUPS queue over one connection. printLabelPdf finds the destination
 * and has queueProblem ask for the queue's state. It then creates a job with the request's options
 * laid over the destination's, and sends the PDF as the job's one document. Each failure returns
 * through failed() with its PrintFailure kind and message; once a job exists, abandon() cancels it
 * before reporting. unique_ptrs hold the connection, the destination and the IPP response, so each
 * return frees them.
 */
#include "label/CupsPrinter.h"

#include <QStringList>
#include <cups/cups.h>
#include <iterator>
#include <memory>

namespace {

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

QString lastError() { return QString::fromUtf8(cupsLastErrorString()); }

QString quoted(const QString& s) { return QStringLiteral("«%1»").arg(s); }

PrintOutcome failed(PrintFailure failure, const QString& message, const QString& printer = {})
{
    PrintOutcome outcome;
    outcome.failure = failure;
    outcome.message = message;
    outcome.printer = printer;
    return outcome;
}

// The queue's state, asked for directly: a stopped queue still takes jobs and
// holds them, and a label printed an hour later lands on the wrong board.
PrintOutcome queueProblem(http_t* http, const cups_dest_t* dest)
{
    const char* uri = cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
    char assembled[HTTP_MAX_URI];
    if (!uri) {
        httpAssembleURIf(HTTP_URI_CODING_ALL, assembled, sizeof(assembled), "ipp", nullptr, "localhost", ippPort(),
                         "/printers/%s", dest->name);
        uri = assembled;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const wanted[] = {"printer-state", "printer-state-message", "printer-state-reasons",
                                         "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    // cupsDoRequest frees request itself, so only the response needs a deleter.
    std::unique_ptr<ipp_t, IppDeleter> response(cupsDoRequest(http, request, "/"));
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
        return {};  // state unknown (a queue CUPS only discovered): the job itself will tell

    // The state message is preferred; otherwise the reasons other than "none" are joined, so
    // "media-empty,paused" becomes the suffix " (media-empty,paused)".
    QString why;
    if (ipp_attribute_t* message = ippFindAttribute(response.get(), "printer-state-message", IPP_TAG_TEXT)) {
        why = QString::fromUtf8(ippGetString(message, 0, nullptr)).trimmed();
    }
    if (why.isEmpty()) {
        if (ipp_attribute_t* reasons = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD)) {
            QStringList list;
            for (int i = 0; i < ippGetCount(reasons); ++i) {
                QString r = QString::fromUtf8(ippGetString(reasons, i, nullptr));
                if (r != QLatin1String("none"))
                    list << r;
            }
            why = list.join(QLatin1Char(','));
        }
    }
    QString suffix = why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why);
    ipp_attribute_t* state = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
    // A stopped state is reported before a refusal of jobs, and both are PrintFailure::Stopped; an
    // empty outcome means no problem was seen.
    if (state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED)
        return failed(PrintFailure::Stopped, QStringLiteral("очередь принтера %1 остановлена%2")
                                                 .arg(quoted(QString::fromUtf8(dest->name)), suffix));
    ipp_attribute_t* accepting = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    if (accepting && !ippGetBoolean(accepting, 0))
        return failed(PrintFailure::Stopped, QStringLiteral("принтер %1 не принимает задания%2")
                                                 .arg(quoted(QString::fromUtf8(dest->name)), suffix));
    return {};
}

}  // namespace

PrintOutcome printLabelPdf(const PrintRequest& request)
{
    // Connects to cupsServer() in blocking mode, waiting at most 10000 ms.
    std::unique_ptr<http_t, HttpCloser> http(
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 10000, nullptr));
    if (!http)
        return failed(PrintFailure::Cups, QStringLiteral("нет связи с CUPS (%1)").arg(QString::fromUtf8(cupsServer())));

    // "label/wide" gives name "label" and instance "wide". "label" gives no instance. An empty
    // printer passes nullptr, which asks for the CUPS default.
    QByteArray name = request.printer.section(QLatin1Char('/'), 0, 0).toUtf8();
    QByteArray instance = request.printer.section(QLatin1Char('/'), 1).toUtf8();
    cups_dest_t* found = cupsGetNamedDest(http.get(), name.isEmpty() ? nullptr : name.constData(),
                                          instance.isEmpty() ? nullptr : instance.constData());
    std::unique_ptr<cups_dest_t, void (*)(cups_dest_t*)> dest(found, [](cups_dest_t* d) { cupsFreeDests(1, d); });
    if (!dest) {
        ipp_status_t status = cupsLastError();
        // An OK or not-found status means the queue does not exist; any other status means CUPS
        // itself failed.
        if (status != IPP_STATUS_OK && status != IPP_STATUS_ERROR_NOT_FOUND)
            return failed(PrintFailure::Cups, QStringLiteral("CUPS не ответил: %1").arg(lastError()), request.printer);
        if (request.printer.isEmpty())
            return failed(PrintFailure::NoPrinter,
                          QStringLiteral("в CUPS нет принтера по умолчанию; укажите printer= в настройках"));
        return failed(PrintFailure::NoPrinter, QStringLiteral("принтера %1 нет в CUPS").arg(quoted(request.printer)),
                      request.printer);
    }
    // The name is taken from the destination, so a default queue is reported by its real name.
    QString printer = QString::fromUtf8(dest->name);
    PrintOutcome problem = queueProblem(http.get(), dest.get());
    if (problem.failure != PrintFailure::None) {
        // queueProblem leaves printer empty; it is set here.
        problem.printer = printer;
        return problem;
    }

    // As lp does: the queue's or instance's own options (lpoptions), then ours over them.
    cups_option_t* options = nullptr;
    int optionCount = 0;
    for (int i = 0; i < dest->num_options; ++i)
        optionCount = cupsAddOption(dest->options[i].name, dest->options[i].value, optionCount, &options);
    // cupsAddOption replaces an option of the same name, so each request option overrides the
    // destination's own.
    optionCount = cupsParseOptions(request.options.toUtf8().constData(), optionCount, &options);

    QByteArray title = request.title.toUtf8();
    int job = cupsCreateJob(http.get(), dest->name, title.constData(), optionCount, options);
    // The options are freed on both paths right after cupsCreateJob, their only use.
    cupsFreeOptions(optionCount, options);
    if (job <= 0)
        return failed(PrintFailure::Cups, QStringLiteral("CUPS не принял задание: %1").arg(lastError()), printer);

    auto abandon = [&](const QString& what) {
        // The message is built before cupsCancelJob2, which would replace CUPS's last error.
        QString message = QStringLiteral("%1: %2").arg(what, lastError());
        cupsCancelJob2(http.get(), dest->name, job, 0);
        return failed(PrintFailure::Cups, message, printer);
    };
    // The last argument, 1, marks this PDF as the job's last document.
    if (cupsStartDocument(http.get(), dest->name, job, "label.pdf", CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE)
        return abandon(QStringLiteral("CUPS не принял документ"));
    if (cupsWriteRequestData(http.get(), request.pdf.constData(), static_cast<size_t>(request.pdf.size())) !=
        HTTP_STATUS_CONTINUE)
        return abandon(QStringLiteral("этикетка не передана в CUPS"));
    // Statuses above IPP_STATUS_OK_CONFLICTING are errors; the OK range up to it counts as
    // accepted.
    if (cupsFinishDocument(http.get(), dest->name) > IPP_STATUS_OK_CONFLICTING)
        return abandon(QStringLiteral("CUPS не принял документ"));

    // Success leaves failure at None and message empty, with the queue and the job id filled in.
    PrintOutcome outcome;
    outcome.printer = printer;
    outcome.jobId = job;
    return outcome;
}
