// StendZorva: the operator's window of the ZORVA-TK GSM test stand.
#include "ui/MainWindow.h"
#include "app/Startup.h"

#include <QApplication>
#include <cstdio>

// Options are checked before any QApplication exists, so bad options exit with 2 and --help with 0
// without starting Qt.
int main(int argc, char** argv)
{
    StartupOptions options;
    std::string error;
    if (!parseStartupOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "%s\n%s", error.c_str(), startupUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(startupUsage().c_str(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    return runApplication(app, options);
}
