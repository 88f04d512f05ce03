// The label program's own small pieces: template and settings files, the
// command line, the serial's checks, the data folder.
#include "label/CommandLine.h"
#include "label/DataFolder.h"
#include "label/LabelConfig.h"
#include "label/LabelTemplate.h"
#include "label/SerialText.h"
#include "support/QtPrint.h"
#include "support/TempDir.h"

#include <QFile>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Suite names start with "label" so that `ctest -R label` picks these tests.

// A field line inside a valid 58 x 40 mm label with 1 mm margins: line 3.
TemplateParse ParseFieldLine(const QString& line)
{
    return parseTemplate(QStringLiteral("label 58 40\nmargins 1\n") + line + QStringLiteral("\n"));
}

}  // namespace

// Counting the matching fields, rather than finding one, also catches a template that has a field
// twice.
TEST(labelTemplate, BuiltInTemplatesHaveTheSerialAsTextAndBothBarcodes)
{
    for (Side side : {Side::Left, Side::Right}) {
        // Both sides share the same assertions, so the trace names the side a failure came from.
        SCOPED_TRACE(sideName(side).toStdString());
        TemplateParse parsed = parseTemplate(builtInTemplate(side));
        // ASSERT here leaves the whole test, not just this side, and it keeps the dereferences
        // below from touching an empty label.
        ASSERT_TRUE(parsed.label) << parsed.error.toStdString();
        EXPECT_EQ(parsed.label->sizeMm, QSizeF(58, 40));
        int serialTexts = 0, code128 = 0, dataMatrix = 0;
        for (const LabelField& f : parsed.label->fields) {
            // Each comparison adds true as 1 and false as 0.
            serialTexts += f.kind == FieldKind::Text && f.text.contains(QLatin1String("{SN}"));
            code128 += f.kind == FieldKind::Code128;
            dataMatrix += f.kind == FieldKind::DataMatrix;
        }
        EXPECT_EQ(serialTexts, 1);
        EXPECT_EQ(code128, 1);
        EXPECT_EQ(dataMatrix, 1);
    }
}

TEST(labelTemplate, FieldLinesAreReadAsWritten)
{
    struct Case {
        const char* line;
        FieldKind kind;
        QRectF box;
        double fontPt;
        bool bold;
        TextAlign align;
        const char* text;
        double minModule;
    };
    // The rows show several rules. Parameters may come in any order with extra spaces. The text is
    // everything after the first colon, trimmed at both ends, so later colons stay. bold is a bare
    // word, align defaults to Left, and min-module defaults to 0.25 unless given. datamatrix
    // size=13 becomes a 13 x 13 box, whose right edge at 44 + 13 = 57 lies exactly on the margin
    // and is still accepted.
    const Case cases[] = {
        {"text x=2 y=3 w=10 h=5 size=9: A", FieldKind::Text, {2, 3, 10, 5}, 9, false, TextAlign::Left, "A", 0.25},
        {"  text   align=right bold size=7.5 h=5 w=10.25 y=3 x=2:  Зав. № {SN}: ok  ", FieldKind::Text,
         {2, 3, 10.25, 5}, 7.5, true, TextAlign::Right, "Зав. № {SN}: ok", 0.25},
        {"text x=1.5 y=1 w=10 h=5 size=9 align=center: #1", FieldKind::Text, {1.5, 1, 10, 5}, 9, false,
         TextAlign::Center, "#1", 0.25},
        {"barcode code128 x=1 y=2 w=40 h=10 min-module=0.3", FieldKind::Code128, {1, 2, 40, 10}, 0, false,
         TextAlign::Left, "", 0.3},
        {"barcode datamatrix x=44 y=25 size=13", FieldKind::DataMatrix, {44, 25, 13, 13}, 0, false, TextAlign::Left,
         "", 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The rows hold UTF-8 bytes, including Cyrillic and №, so they are decoded as UTF-8.
        TemplateParse parsed = ParseFieldLine(QString::fromUtf8(c.line));
        ASSERT_TRUE(parsed.label) << parsed.error.toStdString();
        ASSERT_EQ(parsed.label->fields.size(), 1u);
        const LabelField& f = parsed.label->fields.front();
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.boxMm, c.box);
        EXPECT_EQ(f.line, 3);
        EXPECT_DOUBLE_EQ(f.minModuleMm, c.minModule);
        // Font, bold, align and text are only compared for text fields; the barcode rows carry
        // filler values for them.
        if (c.kind == FieldKind::Text) {
            EXPECT_DOUBLE_EQ(f.fontPt, c.fontPt);
            EXPECT_EQ(f.bold, c.bold);
            EXPECT_EQ(f.align, c.align);
            EXPECT_EQ(f.text, QString::fromUtf8(c.text));
        }
    }
}

TEST(labelTemplate, BadLinesAreRefusedWithTheirLineAndReason)
{
    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {"frame x=1 y=1", "неизвестная директива «frame»"},
        {"text x=2 y=3 w=10 h=5 size=9 A", "«:»"},
        {"text x=2 y=3 w=10 h=5: A", "нет «size=»"},
        {"text x=2 y=3 w=10 h=5 size=nine: A", "«size=nine» — не число"},
        {"text x=nan y=3 w=10 h=5 size=9: A", "не число"},
        {"text x=1e999 y=3 w=10 h=5 size=9: A", "не число"},
        {"text x=2 y=3 w=10 h=5 size=9 align=middle: A", "align=middle"},
        {"text x=2 y=3 w=10 h=5 size=9 colour=red: A", "неизвестный параметр «colour»"},
        {"text x=2 y=3 w=10 h=5 x=4 size=9: A", "«x» указан дважды"},
        {"text x=2 y=3 w=10 h=5 size=9 italic: A", "непонятное слово «italic»"},
        {"text x=2 y=3 w=10 h=5 size=9:   ", "пустой текст"},
        {"barcode qr x=1 y=1 size=5", "неизвестный вид штрихкода «qr»"},
        {"barcode", "нет вида"},
        {"barcode datamatrix x=1 y=1 size=-5", "вне пределов"},
        {"barcode code128 x=1 y=1 w=40", "нет «h=»"},
        {"barcode code128 x=20 y=2 w=40 h=10", "выходит за область печати"},
        {"barcode datamatrix x=30 y=30 size=10", "выходит за область печати"},
        {"text x=0.5 y=1 w=10 h=5 size=9: inside the margin", "выходит за область печати"},
        {"label 30 20", "размер этикетки указан дважды"},
        {"margins 1 2", "одно число или четыре"},
        {"font", "нет имени шрифта"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TemplateParse parsed = ParseFieldLine(QString::fromUtf8(c.line));
        EXPECT_FALSE(parsed.label);
        // The prefix shows that line numbers count the two header lines.
        EXPECT_TRUE(parsed.error.startsWith(QStringLiteral("строка 3: "))) << parsed.error.toStdString();
        EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(c.reason))) << parsed.error.toStdString();
    }
}

// These problems only show once the whole text has been read, except the one-number label line,
// which still names its line. The first row also shows that a "#" line is taken as a comment, not
// as an unknown directive. A single margin of 30 mm leaves no room on a 58 x 40 mm label.
TEST(labelTemplate, AWholeFileNeedsASizeAFieldAndRoomInsideTheMargins)
{
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"# only a comment\ntext x=1 y=1 w=5 h=5 size=8: A\n", "нет строки «label"},
        {"label 58 40\n", "нет ни одного поля"},
        {"label 58 40\nmargins 30\ntext x=1 y=1 w=5 h=5 size=8: A\n", "отступы больше"},
        {"label 58\n", "строка 1: label: нужны ширина и высота"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TemplateParse parsed = parseTemplate(QString::fromUtf8(c.text));
        EXPECT_FALSE(parsed.label);
        EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(c.reason))) << parsed.error.toStdString();
    }
}

TEST(labelTemplate, TheSerialReplacesThePlaceholderOnceAndIsNeverExpandedItself)
{
    // Every {SN} is replaced, not just the first.
    EXPECT_EQ(expandText(QStringLiteral("№ {SN} / {SN}"), QStringLiteral("17-1")), QStringLiteral("№ 17-1 / 17-1"));
    // The inserted serial is not scanned again, so a serial that itself contains {SN} stays
    // literal.
    EXPECT_EQ(expandText(QStringLiteral("<{SN}>"), QStringLiteral("{SN}{SN}")), QStringLiteral("<{SN}{SN}>"));
    // Replacement is a single pass over the template: the inner {SN} becomes x, and the "{S" and
    // "N}" that end up next to it are not read as a new placeholder.
    EXPECT_EQ(expandText(QStringLiteral("{S{SN}N}"), QStringLiteral("x")), QStringLiteral("{SxN}"));
}

// checkSerial takes raw bytes. Shell metacharacters pass because the serial is only ever text. The
// length limit counts characters, not bytes, so 65 copies of "Ж" (130 bytes) report 65, just like
// 65 ASCII digits. Control characters, including tab, and invisible format characters such as
// U+202E and U+2028 are named by code point. Invalid UTF-8, including a multibyte character cut
// short, is refused.
TEST(labelSerial, PrintableTextPassesAndTheRestIsRefusedWithTheReason)
{
    const struct {
        QByteArray bytes;
        const char* problem;  // "" when printable
    } cases[] = {
        {"17-00023", ""},
        {"$(touch x); `rm` ) show (", ""},
        {"Зорва-17", ""},
        {QByteArray(kMaxSerialLength, '7'), ""},
        {QByteArray(kMaxSerialLength + 1, '7'), "длиннее 64 символов (65)"},
        {QByteArray("Ж").repeated(kMaxSerialLength + 1), "длиннее 64 символов (65)"},
        {"", "пустой номер"},
        {"17-00023\ntouch x", "U+000A"},
        {"\x1b[2J", "U+001B"},
        {"a\tb", "U+0009"},
        {"\xe2\x80\xae" "32000-71", "U+202E"},      // right-to-left override
        {"17\xe2\x80\xa8" "00023", "U+2028"},        // line separator
        {"\xff\xfe", "не в кодировке UTF-8"},
        {"17-\xd0", "не в кодировке UTF-8"},         // a cut multibyte character
    };
    for (const auto& c : cases) {
        // The trace prints the raw bytes, so a failure shows exactly which input it was.
        SCOPED_TRACE(c.bytes.toStdString());
        SerialText serial = checkSerial(c.bytes);
        // An empty problem string in a row marks input that must pass.
        if (*c.problem == 0) {
            EXPECT_TRUE(serial.problem.isEmpty()) << serial.problem.toStdString();
            // Encoding back to UTF-8 shows that an accepted serial is kept unchanged.
            EXPECT_EQ(serial.text.toUtf8(), c.bytes);
        } else {
            EXPECT_TRUE(serial.problem.contains(QString::fromUtf8(c.problem))) << serial.problem.toStdString();
        }
    }
}

TEST(labelSerial, ALogLineShowsAnySerialOnOneLine)
{
    EXPECT_EQ(serialForLog("17-00023"), QStringLiteral("17-00023"));
    // Newline and ESC become \U+000A and \U+001B. The real backslash is doubled, so a logged \U+
    // can always be told apart from one that was typed.
    EXPECT_EQ(serialForLog("a\nb\\c\x1b"), QStringLiteral("a\\U+000Ab\\\\c\\U+001B"));
    EXPECT_EQ(serialForLog("Зорва"), QStringLiteral("Зорва"));
    QString longOne = serialForLog(QByteArray(500, 'A'));
    // The log keeps the first 80 characters and then the full length in bytes.
    EXPECT_TRUE(longOne.startsWith(QString(80, QLatin1Char('A')) + QStringLiteral("… (500 байт)")));
}

TEST(labelCommandLine, TheContractsArgumentAndTheOptions)
{
    struct Case {
        QList<QByteArray> args;
        const char* error;  // "" when accepted
        QByteArray serial;
    };
    // SN= is accepted even when empty, leaving the refusal to checkSerial. The value after SN= is
    // taken whole, even when it looks like an option or contains SN= again. Options take their
    // value either as the next argument or after "=". The .pdf/.png check ignores case, so
    // label.PNG passes while .jpg is refused. The last row shows that --preview and --output
    // exclude each other.
    const Case cases[] = {
        {{"SN=17-00023"}, "", "17-00023"},
        {{"SN="}, "", ""},  // the serial's own check refuses it, with the log line
        {{"SN=--side"}, "", "--side"},
        {{"SN=SN=1"}, "", "SN=1"},
        {{"--side", "right", "--printer=Zebra", "SN=1", "--data-dir", "/d"}, "", "1"},
        {{"--output", "label.PNG", "SN=1"}, "", "1"},
        {{}, "нет аргумента SN=", ""},
        {{"17-00023"}, "непонятный аргумент «17-00023»", ""},
        {{"SN=1", "SN=2"}, "номер указан дважды", ""},
        {{"--side=up", "SN=1"}, "--side: нужно left или right", ""},
        {{"--output", "label.jpg", "SN=1"}, "--output: файл .pdf или .png", ""},
        {{"SN=1", "--printer"}, "после --printer нужно значение", ""},
        {{"SN=1", "--printer="}, "пустое значение --printer", ""},
        {{"--frobnicate", "SN=1"}, "непонятный аргумент «--frobnicate»", ""},
        {{"--preview", "--output=a.pdf", "SN=1"}, "вместе не бывают", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        CommandLineParse parsed = parseCommandLine(c.args);
        // An empty expected error marks an argument list that must be accepted.
        if (*c.error == 0) {
            ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
            EXPECT_EQ(parsed.options->serial, c.serial);
        } else {
            EXPECT_FALSE(parsed.options);
            EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(c.error))) << parsed.error.toStdString();
        }
    }
    // The table only holds the serial, so the longest accepted line is parsed again to check each
    // option's value.
    CommandLineParse full = parseCommandLine({"--side", "right", "--printer=Zebra", "SN=1", "--data-dir", "/d"});
    ASSERT_TRUE(full.options);
    EXPECT_EQ(full.options->side, Side::Right);
    EXPECT_EQ(full.options->printer, QStringLiteral("Zebra"));
    EXPECT_EQ(full.options->dataDir, QStringLiteral("/d"));
}

TEST(labelCommandLine, TheProgramsNameChoosesTheSide)
{
    // Only the last path component counts, compared without regard to case: LblPrintR.exe gives
    // Right and LblPrint.exe gives Left.
    EXPECT_EQ(sideFromProgramName("/var/lib/StendZorva/LblPrintR.exe"), Side::Right);
    EXPECT_EQ(sideFromProgramName("./LblPrint.exe"), Side::Left);
    EXPECT_EQ(sideFromProgramName("LBLPRINTR.EXE"), Side::Right);
    EXPECT_EQ(sideFromProgramName("/usr/bin/stendzorva-label"), std::nullopt);
    EXPECT_EQ(sideFromProgramName("LblPrintRR.exe"), std::nullopt);
    // Here LblPrintR.exe is a folder in the path, not the program's name, so no side is chosen.
    EXPECT_EQ(sideFromProgramName("/opt/LblPrintR.exe/x"), std::nullopt);
}

TEST(labelConfig, SettingsFileKeysAndMistakes)
{
    // Spaces around keys and values are dropped, while spaces inside a value are kept, as in the
    // printer name and "my left.tpl". A line is split at its first "=", so the options value keeps
    // its own "=" signs.
    ConfigParse good = parseConfig(QStringLiteral("# labels\n printer = Zebra GK420d \nside=right\n"
                                                  "template-left = my left.tpl\ntemplate-right=r.tpl\n"
                                                  "options = media=Custom.58x40mm darkness=20\n"));
    ASSERT_TRUE(good.config) << good.error.toStdString();
    EXPECT_EQ(good.config->printer, QStringLiteral("Zebra GK420d"));
    EXPECT_EQ(good.config->side, Side::Right);
    EXPECT_EQ(good.config->templateLeft, QStringLiteral("my left.tpl"));
    EXPECT_EQ(good.config->templateRight, QStringLiteral("r.tpl"));
    EXPECT_EQ(good.config->options, QStringLiteral("media=Custom.58x40mm darkness=20"));

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"printr = Zebra\n", "строка 1: неизвестный ключ «printr»"},
        {"\nside = middle\n", "строка 2: side = middle"},
        {"printer = a\nprinter = b\n", "строка 2: «printer» указан дважды"},
        {"printer Zebra\n", "строка 1: нужно «ключ = значение»"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        ConfigParse parsed = parseConfig(QString::fromUtf8(c.text));
        EXPECT_FALSE(parsed.config);
        EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(c.error))) << parsed.error.toStdString();
    }
}

// findDataFolder takes the option, then the current folder, then the system folder. The current
// folder is used only when it holds the .ini file or a LblPrint.exe entry.
TEST(labelDataFolder, OptionThenAMarkedCurrentFolderThenTheSystemOne)
{
    TempDir plain, withIni, withLink;
    withIni.write("StendZorva.ini", "[SETUP]\r\n");
    // A link left behind by a removed program still marks the folder.
    std::filesystem::create_symlink("/nonexistent/stendzorva-label", withLink.file("LblPrint.exe"));
    const QString system = QStringLiteral("/var/lib/StendZorva");
    auto q = [](const TempDir& d) { return QString::fromStdString(d.path()); };

    // The option wins even over a marked current folder, and it is not itself checked for a
    // marker, since plain has none.
    EXPECT_EQ(findDataFolder(q(plain), q(withIni), system), q(plain));
    EXPECT_EQ(findDataFolder(QString(), q(withIni), system), q(withIni));
    EXPECT_EQ(findDataFolder(QString(), q(withLink), system), q(withLink));
    // An unmarked current folder falls through to the system folder.
    EXPECT_EQ(findDataFolder(QString(), q(plain), system), system);
}
