// The record's tests run against a real PostgreSQL server: the program runs
// itself again under pg_virtualenv, which makes a throw-away cluster in a
// temporary folder (-t: also as root) and removes it when the tests end.
#include "support/PgVirtualenv.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    if (!InsidePgVirtualenv(argc, argv))
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "C.UTF-8");
    return RUN_ALL_TESTS();
}
