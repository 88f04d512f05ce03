/*
 * Reads the program's command line, prints its usage, loads Qt's translations, and runs the
 * application: the main window, a hidden text prompt shared through activeTextPrompt, the event
 * loop, and teardown after it. parseStartupOptions must run before the QApplication exists, and
 * runApplication after it.
 */
#include "app/Startup.h"

#include "core/platform/TerminationSignals.h"

#include "ui/MainWindow.h"
#include "ui/TextPrompt.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

bool parseStartupOptions(int argc, char** argv, StartupOptions& options, std::string& error)
{
    // Each option takes "--opt VALUE" or "--opt=VALUE"; --help does not stop parsing, so a later
    // unknown option still fails.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--data-dir") {
            // An empty value is refused; an empty "--data-dir=" fails the size check and is
            // reported as unknown.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = "StendZorva: --data-dir needs a folder";
                return false;
            }
            options.dataDir = argv[++i];
        } else if (arg.rfind("--data-dir=", 0) == 0 && arg.size() > 11) {
            options.dataDir = arg.substr(11);
        } else if (arg == "--service-conf") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = "StendZorva: --service-conf needs a file";
                return false;
            }
            options.serviceConf = argv[++i];
        } else if (arg.rfind("--service-conf=", 0) == 0 && arg.size() > 15) {
            options.serviceConf = arg.substr(15);
        } else {
            error = "StendZorva: unknown option " + arg;
            return false;
        }
    }
    return true;
}

std::string startupUsage()
{
    return "Usage: StendZorva [--data-dir DIR] [--service-conf FILE]\n"
           "  --data-dir DIR  keep the settings (StendZorva.ini) and the journal (StendZorva.log)\n"
           "                  in DIR instead of /var/lib/StendZorva; ports are DIR/COM1, DIR/COM2, ...\n"
           "  --service-conf FILE\n"
           "                  how the service menu opens, instead of /etc/stendzorva/service.conf\n"
           "  --help          show this text\n";
}

bool installQtTranslations(QCoreApplication& app, const QLocale& locale)
{
    // Qt's own dialogs (file dialog, input boxes, message box buttons) in the
    // system's language; our own texts are Russian already and untranslated.
    auto* translator = new QTranslator(&app);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

int runApplication(QApplication& app, const StartupOptions& options)
{
    app.setApplicationName(QStringLiteral("StendZorva"));
    // Closing windows does not by itself end exec().
    app.setQuitOnLastWindowClosed(false);
    installQtTranslations(app, QLocale::system());

    // SIGTERM and SIGINT close the window the normal way.
    catchTerminationSignals();

    auto window = std::make_unique<MainWindow>(options.dataDir);
    window->setServiceConfigOption(options.serviceConf);
    window->start();

    // The main window is the handler's context object.
    onTerminationSignal(window.get(), [w = window.get()] { w->requestClose(); });

    // The input window exists, hidden, for the whole run.
    auto inputForm = std::make_unique<TextPrompt>(window.get());
    activeTextPrompt = inputForm.get();

    window->show();
    int code = app.exec();
    // Cleared only if it still points at this prompt, so another prompt set meanwhile stays.
    if (activeTextPrompt == inputForm.get())
        activeTextPrompt = nullptr;
    // The prompt goes before the window it was created with.
    inputForm.reset();
    window.reset();
    return code;
}
