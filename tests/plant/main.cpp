// The plant service's tests: one throw-away PostgreSQL cluster for them all.
#include "support/PgVirtualenv.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
    if (!InsidePgVirtualenv(argc, argv))
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    std::setlocale(LC_ALL, "C.UTF-8");
    return RUN_ALL_TESTS();
}
