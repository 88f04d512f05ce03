// The record's tests run against a real PostgreSQL server: the program runs
// itself again under pg_virtualenv, which makes a throw-away cluster in a
// temporary folder (-t: also as root) and removes it when the tests end.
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
    if (!std::getenv("ZORVA_RECORD_CLUSTER")) {
        setenv("ZORVA_RECORD_CLUSTER", "1", 1);
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return 1;
        self[n] = '\0';
        std::vector<char*> args{const_cast<char*>("pg_virtualenv"), const_cast<char*>("-t"), self};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("pg_virtualenv", args.data());
        std::perror("pg_virtualenv (postgresql-common; scripts/install-deps installs it)");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "C.UTF-8");
    return RUN_ALL_TESTS();
}
