// stendzorva-plant: the plant's record, read only, as a page and JSON.
#include "PlantOptions.h"
#include "PlantServer.h"
#include "SharedAnswers.h"

#include "core/platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace {

// Installed: <prefix>/share/stendzorva/plant next to <prefix>/bin; built:
// the source tree's folder, so a change to the page needs no install.
QString defaultWww()
{
    const QString installed =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/stendzorva/plant"));
    if (QFileInfo::exists(installed + QStringLiteral("/index.html")))
        return QDir::cleanPath(installed);
    return QStringLiteral(ZORVA_PLANT_SOURCE_WWW);
}

}  // namespace

int main(int argc, char** argv)
{
    catchTerminationSignals();
    QCoreApplication app(argc, argv);
    const ParsedPlantOptions parsed =
        parsePlantOptions(app.arguments(), QProcessEnvironment::systemEnvironment(), defaultWww());
    if (parsed.help) {
        std::fputs(plantHelpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "stendzorva-plant: %s\nTry 'stendzorva-plant --help'.\n", parsed.error.toUtf8().constData());
        return 2;
    }
    const PlantOptions& o = *parsed.options;
    PlantSite site;
    QString why;
    if (!site.load(o.wwwDir, o.chartJs, &why)) {
        std::fprintf(stderr, "stendzorva-plant: %s\n", why.toUtf8().constData());
        return 1;
    }
    // Each answer computed at most once a second and shared by every client
    // asking in that second, on two threads each with its own connection.
    const RecordAccess access = o.record;
    const qint64 reportAgeMs = qint64(o.reportAgeSeconds) * 1000;
    const ShiftReportLife reports{reportAgeMs, reportAgeMs ? std::max<qint64>(reportAgeMs, 3600 * 1000) : 0};
    SharedPlantData record([access] { return std::make_unique<PlantRecord>(access); }, 2, 1000, 10000, reports);
    // A supervisor opens the shift's report at its end: it is made by then.
    if (reportAgeMs)
        record.keepShiftReportsReady(o.record.shifts);
    PlantHandler handler(site, record, o.limits);
    handler.setReportSettings(o.plantName, o.record.shifts);
    PlantServer server(handler);
    auto* tcp = new GuardedTcpServer(&server);
    if (!tcp->listen(o.address, o.port)) {
        std::fprintf(stderr, "stendzorva-plant: cannot listen on %s:%u: %s\n",
                     o.address.toString().toUtf8().constData(), o.port, tcp->errorString().toUtf8().constData());
        return 1;
    }
    server.bind(tcp);
    // The port actually taken (--listen ...:0 picks a free one), for whoever started us.
    std::printf("stendzorva-plant: listening on http://%s:%u/\n",
                (o.address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + o.address.toString() + "]"
                                                                       : o.address.toString())
                    .toUtf8()
                    .constData(),
                tcp->serverPort());
    std::fflush(stdout);
    onTerminationSignal(&app, [] { QCoreApplication::quit(); });
    return app.exec();
}
