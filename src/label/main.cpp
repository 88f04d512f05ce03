// stendzorva-label: the label program behind LblPrint.exe and LblPrintR.exe.
// Started once per label with "SN=<text>", never waited for: every failure
// leaves its reason in the data folder's log and an exit status.
#include "label/CommandLine.h"
#include "label/CupsPrinter.h"
#include "label/DataFolder.h"
#include "label/ExitCode.h"
#include "label/FailureLog.h"
#include "label/LabelConfig.h"
#include "label/LabelLayout.h"
#include "label/LabelTemplate.h"
#include "label/PreviewWindow.h"
#include "label/SerialText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QSaveFile>
#include <cstdio>

namespace {

constexpr qint64 kMaxFileBytes = 64 * 1024;  // a template or settings file; anything bigger is a wrong file
constexpr double kImageDpi = 300;

// Messages go to stderr as UTF-8, prefixed with the program name.
void say(const QString& text)
{
    QByteArray bytes = (QStringLiteral("stendzorva-label: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

struct FileText {
    QString text;
    QString error;
};

FileText readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QString(), QStringLiteral("%1: %2").arg(path, file.errorString())};
    // Reading one byte past the limit lets a file of exactly 64 KiB pass, while any bigger file is
    // refused without being read whole.
    QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes)
        return {QString(), QStringLiteral("%1: файл больше %2 КиБ").arg(path).arg(kMaxFileBytes / 1024)};
    // Invalid UTF-8 is not refused here; it is decoded as Qt decodes it.
    return {QString::fromUtf8(bytes), QString()};
}

// Only plain characters of the serial reach the job's name: some drivers copy
// it into the printer's own language.
QString jobTitle(Side side, const QString& serial)
{
    QString safe;
    // Only the first 32 characters are used, and any non-ASCII letter becomes '_': "АБ-12/3" gives
    // "__-12_3".
    for (QChar c : serial.left(32))
        safe += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('-') || c == QLatin1Char('.')
                    ? c
                    : QLatin1Char('_');
    return QStringLiteral("label %1 %2").arg(sideName(side), safe);
}

int writeOutput(const QString& path, const LabelLayout& layout, const QString& title, QString* error)
{
    // A .png path, in any letter case, gets a 300 dpi image. Any other path gets a PDF through
    // QSaveFile, which replaces the target only on commit, so a failed write leaves the old file
    // in place.
    if (QFileInfo(path).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0) {
        QImageWriter writer(path, "png");
        if (!writer.write(labelImage(layout, kImageDpi))) {
            *error = QStringLiteral("%1 не записан: %2").arg(path, writer.errorString());
            return KExitPrintFailed;
        }
        return KExitPrinted;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(labelPdf(layout, title)) < 0 || !file.commit()) {
        *error = QStringLiteral("%1 не записан: %2").arg(path, file.errorString());
        return KExitPrintFailed;
    }
    return KExitPrinted;
}

}  // namespace

int main(int argc, char** argv)
{
    // Arguments are kept as raw bytes, so the serial reaches checkSerial undecoded.
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    CommandLineParse parsed = parseCommandLine(args);
    if (!parsed.options) {
        // This error is only printed, not logged, because the data folder is not known yet.
        say(parsed.error + QStringLiteral(" (--help: справка)"));
        return KExitUsage;
    }
    const LabelOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(usageText().toUtf8().constData(), stdout);
        return KExitPrinted;
    }
    if (options.version) {
        std::printf("stendzorva-label %s\n", LABEL_VERSION);
        return KExitPrinted;
    }

    const QString dataDir = findDataFolder(options.dataDir, QDir::currentPath());
    // The side is chosen by --side first, then the program's name, then the settings file, and
    // left otherwise. fail captures side by reference, so messages logged after the settings are
    // applied use the final side.
    std::optional<Side> chosenSide = options.side ? options.side : sideFromProgramName(QByteArray(argv[0]));
    Side side = chosenSide.value_or(Side::Left);
    auto fail = [&](int code, const QString& reason) {
        say(reason);
        QString log = QDir(dataDir).filePath(QString::fromLatin1(kLabelLogName));
        if (!appendFailure(log, failureLine(QDateTime::currentDateTime(), side, options.serial, code, reason)))
            say(QStringLiteral("журнал %1 не записан").arg(log));
        return code;
    };

    LabelConfig config;
    QString configPath = options.config.isEmpty() ? QDir(dataDir).filePath(QString::fromLatin1(kLabelConfigName))
                                                  : options.config;
    // The default settings file is optional; a file named with --config must exist and be
    // readable.
    if (!options.config.isEmpty() || QFileInfo::exists(configPath)) {
        FileText file = readSmallFile(configPath);
        if (!file.error.isEmpty())
            return fail(KExitTemplate, QStringLiteral("настройки не прочитаны: %1").arg(file.error));
        ConfigParse parsedConfig = parseConfig(file.text);
        if (!parsedConfig.config)
            return fail(KExitTemplate, QStringLiteral("настройки %1: %2").arg(configPath, parsedConfig.error));
        config = *parsedConfig.config;
    }
    if (!chosenSide && config.side)
        side = *config.side;

    // An empty template name keeps the built-in template. A name is resolved against the data
    // folder, and QDir::filePath leaves an absolute path as it is.
    QString templateName = side == Side::Right ? config.templateRight : config.templateLeft;
    QString templateText = builtInTemplate(side);
    QString templatePath = QStringLiteral("встроенный шаблон %1").arg(sideName(side));
    if (!templateName.isEmpty()) {
        templatePath = QDir(dataDir).filePath(templateName);
        FileText file = readSmallFile(templatePath);
        if (!file.error.isEmpty())
            return fail(KExitTemplate, QStringLiteral("шаблон не прочитан: %1").arg(file.error));
        templateText = file.text;
    }
    // The template is checked before the serial, so a broken template exits with KExitTemplate
    // even when the serial is bad too.
    TemplateParse parsedTemplate = parseTemplate(templateText);
    if (!parsedTemplate.label)
        return fail(KExitTemplate, QStringLiteral("шаблон %1: %2").arg(templatePath, parsedTemplate.error));

    SerialText serial = checkSerial(options.serial);
    if (!serial.problem.isEmpty())
        return fail(KExitSerial, serial.problem);

    if (options.preview) {
        // --preview needs a display, unless QT_QPA_PLATFORM is set explicitly.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return fail(KExitUsage, QStringLiteral("для --preview нужен экран (DISPLAY)"));
    } else {
        // Rendering needs fonts, not a screen: labels print from a service or over ssh too.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt sees no argument of ours: a serial must never be taken for one of its options.
    int qtArgc = 1;
    // QGuiApplication keeps references to argc and argv, so they live as locals of main for as
    // long as app does.
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication app(qtArgc, qtArgv);

    // The template parsed fine, so a text that does not fit or a barcode that is too narrow is
    // logged with the serial's exit status.
    LayoutResult laid = layOutLabel(*parsedTemplate.label, serial.text);
    if (!laid.layout)
        return fail(KExitSerial, laid.error);
    const QString title = jobTitle(side, serial.text);

    if (options.preview) {
        PreviewWindow window(labelImage(*laid.layout, kImageDpi));
        window.setTitle(QStringLiteral("Этикетка %1").arg(serial.text));
        window.show();
        // Returns the printed status once the window is closed, although nothing was printed.
        app.exec();
        return KExitPrinted;
    }
    if (!options.output.isEmpty()) {
        QString error;
        int code = writeOutput(options.output, *laid.layout, title, &error);
        // Only failures are logged; a written file exits silently with the printed status.
        return code == KExitPrinted ? code : fail(code, error);
    }

    PrintRequest request;
    // A printer given on the command line overrides the settings file; if both are empty, an empty
    // name is passed on.
    request.printer = options.printer.isEmpty() ? config.printer : options.printer;
    request.options = config.options;
    request.title = title;
    request.pdf = labelPdf(*laid.layout, title);
    PrintOutcome outcome = printLabelPdf(request);
    switch (outcome.failure) {
    case PrintFailure::None:
        // On success stdout gets the queue and the job number, for example "labels-17".
        std::printf("%s-%d\n", outcome.printer.toUtf8().constData(), outcome.jobId);
        return KExitPrinted;
    case PrintFailure::NoPrinter:
        return fail(KExitNoPrinter, outcome.message);
    case PrintFailure::Stopped:
        return fail(KExitStopped, outcome.message);
    case PrintFailure::Cups:
        // A CUPS failure leaves the switch and exits with the general print failure status.
        break;
    }
    return fail(KExitPrintFailed, outcome.message);
}
