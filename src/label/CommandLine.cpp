/*
 * Reads the arguments once, as raw bytes. SN= and the flags are taken as they come, and the valued
 * options in either the --name VALUE or the --name=VALUE form. Checks that need all the arguments
 * run after the loop. The first error returns a message with no options.
 */
#include "label/CommandLine.h"

#include "label/ExitCode.h"

#include <QFileInfo>

namespace {

QString text(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

}  // namespace

CommandLineParse parseCommandLine(const QList<QByteArray>& args)
{
    LabelOptions options;
    bool haveSerial = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QByteArray& arg = args[i];
        // SN= is tested first, so the serial may hold any bytes, '=' included. An empty serial
        // passes here, and a second SN= is an error.
        if (arg.startsWith("SN=")) {
            if (haveSerial)
                return {std::nullopt, QStringLiteral("номер указан дважды")};
            options.serial = arg.mid(3);
            haveSerial = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        if (arg == "--preview") {
            options.preview = true;
            continue;
        }
        // --name VALUE or --name=VALUE
        QByteArray name = arg, value;
        bool inlineValue = false;
        // eq > 2 needs a name after "--": "--side=left" splits into "--side" and "left", while
        // "--=x" stays whole and fails as unknown.
        if (int eq = arg.indexOf('='); arg.startsWith("--") && eq > 2) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            inlineValue = true;
        }
        static const QList<QByteArray> valued = {"--side", "--output", "--printer", "--config", "--data-dir"};
        // Anything not handled above, such as a single-dash option or a bare word, ends the parse
        // here.
        if (!valued.contains(name))
            return {std::nullopt, QStringLiteral("непонятный аргумент «%1»").arg(text(arg))};
        if (!inlineValue) {
            if (i + 1 >= args.size())
                return {std::nullopt, QStringLiteral("после %1 нужно значение").arg(text(name))};
            // The next argument is taken as the value whatever it looks like: "--printer
            // --preview" names a printer "--preview".
            value = args[++i];
        }
        if (value.isEmpty())
            return {std::nullopt, QStringLiteral("пустое значение %1").arg(text(name))};
        // A repeated valued option silently replaces the earlier value, unlike SN=.
        if (name == "--side") {
            options.side = sideFromName(text(value));
            if (!options.side)
                return {std::nullopt, QStringLiteral("--side: нужно left или right")};
        } else if (name == "--output") {
            options.output = text(value);
            // The suffix is compared lowercased, so "out.PNG" passes and a name without a suffix
            // fails.
            QString suffix = QFileInfo(options.output).suffix().toLower();
            if (suffix != QLatin1String("pdf") && suffix != QLatin1String("png"))
                return {std::nullopt, QStringLiteral("--output: файл .pdf или .png")};
        } else if (name == "--printer") {
            options.printer = text(value);
        } else if (name == "--config") {
            options.config = text(value);
        } else {
            options.dataDir = text(value);
        }
    }
    // Help and version skip the serial and combination checks, though errors met in the loop still
    // fail first.
    if (options.help || options.version)
        return {options, QString()};
    if (!haveSerial)
        return {std::nullopt, QStringLiteral("нет аргумента SN=<номер>")};
    if (options.preview && !options.output.isEmpty())
        return {std::nullopt, QStringLiteral("--preview и --output вместе не бывают")};
    return {options, QString()};
}

std::optional<Side> sideFromProgramName(const QByteArray& argv0)
{
    QString name = QFileInfo(text(argv0)).fileName();
    // Only the file name is compared, ignoring case; "/opt/x/lblprintr.EXE" gives Right.
    if (name.compare(QLatin1String("LblPrintR.exe"), Qt::CaseInsensitive) == 0)
        return Side::Right;
    if (name.compare(QLatin1String("LblPrint.exe"), Qt::CaseInsensitive) == 0)
        return Side::Left;
    return std::nullopt;
}

QString usageText()
{
    // The exit statuses are filled in from ExitCode, so the text follows their values.
    return QStringLiteral(
               "Usage: stendzorva-label SN=<serial> [options]\n"
               "Prints one label with the serial as text, Code 128 and Data Matrix through CUPS.\n"
               "\n"
               "  --side left|right   the template; default: right when started as LblPrintR.exe,\n"
               "                      left as LblPrint.exe, otherwise side= of the settings (left)\n"
               "  --printer NAME      CUPS queue (default: printer= of the settings, else the CUPS default)\n"
               "  --output FILE       write FILE.pdf or FILE.png instead of printing\n"
               "  --preview           show the label in a window instead of printing\n"
               "  --config FILE       settings file (default: DATA/stendzorva-label.conf)\n"
               "  --data-dir DIR      data folder (default: the current folder when it holds\n"
               "                      StendZorva.ini or LblPrint.exe, else /var/lib/StendZorva)\n"
               "  --help, --version\n"
               "\n"
               "Exit status: %1 printed, %2 wrong arguments, %3 serial cannot be printed, %4 bad template\n"
               "or settings, %5 no such printer, %6 printer stopped or refusing jobs, %7 CUPS or output\n"
               "failure. Each failure is also appended to DATA/stendzorva-label.log.\n")
        .arg(KExitPrinted)
        .arg(KExitUsage)
        .arg(KExitSerial)
        .arg(KExitTemplate)
        .arg(KExitNoPrinter)
        .arg(KExitStopped)
        .arg(KExitPrintFailed);
}
