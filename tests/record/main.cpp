// The record's tests run against a real PostgreSQL server: the program runs
// itself again under pg_virtualenv, which makes a throw-away cluster in a
// temporary folder (-t: also as root) and removes it when the tests end.
#include "support/PgVirtualenv.h"

#include "record/PgConnection.h"
#include "ui/RecordViews.h"

#include <QApplication>
#include <QDir>
#include <QThread>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

QStringList ThreadIds()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// For RecordWindows.QueriesEndWithTheApplication: a find on all stands that
// still waits on the server when the application ends. 0 when no thread
// started meanwhile outlives the application.
int OffThreadChild(int argc, char** argv, const std::string& conn)
{
    QStringList before;
    {
        QApplication app(argc, argv);
        before = ThreadIds();
        RecordFindDialog* dialog = showRecordFind(nullptr, conn, QStringLiteral("24-00001"));
        PgConnection probe;
        if (!probe.connect(conn, 10000))
            return 4;
        // Until the find waits for the lock the test holds.
        for (int i = 0; i < 500; ++i) {
            const PgResult r = probe.exec("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                          "AND datname = current_database()");
            if (r.ok && r.text(0, 0) != "0")
                break;
            QThread::msleep(20);  // a yield between looks at the server
        }
        probe.close();
        delete dialog;
    }
    int outlived = 0;
    for (const QString& id : ThreadIds())
        outlived += !before.contains(id);
    std::printf("threads that outlived the application: %d\n", outlived);
    return outlived == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!InsidePgVirtualenv(argc, argv))
        return 1;
    if (const char* conn = std::getenv("ZORVA_OFF_THREAD_CHILD")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return OffThreadChild(argc, argv, conn);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "C.UTF-8");
    return RUN_ALL_TESTS();
}
