#pragma once
// The program's start: its options, the windows made at start, the
// message loop, and the close on SIGTERM and SIGINT.
#include <string>

class QApplication;
class QCoreApplication;
class QLocale;

struct StartupOptions {
    std::string dataDir;  // --data-dir DIR: replaces the shared data folder
    std::string serviceConf;  // --service-conf FILE: replaces /etc/stendzorva/service.conf
    bool help = false;
};

bool parseStartupOptions(int argc, char** argv, StartupOptions& options, std::string& error);
std::string startupUsage();

// Loads Qt's own translation (qtbase_<language>) for the locale; false when
// none is installed for it.
bool installQtTranslations(QCoreApplication& app, const QLocale& locale);

// Creates the main window and the hidden dialog windows, runs the loop until
// the main window closes; SIGTERM and SIGINT close it the normal way.
int runApplication(QApplication& app, const StartupOptions& options);
