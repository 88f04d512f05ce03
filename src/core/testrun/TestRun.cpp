/*
 * Writes a TestRun as one compact JSON line by hand, with its keys in a fixed order, and reads
 * such a line back through QJsonDocument. Times are ISO text with milliseconds and their UTC
 * offset, each stage is a four-item array, and each lamp is one character.
 */
#include "core/testrun/TestRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr char kLampChars[] = {'-', '+', 'x'};  // unlit, passed, failed: LampState's order

void appendJsonString(std::string& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendKey(std::string& out, const char* key)
{
    // Before the first key out holds only "{", so every key but the first gets a comma ahead of
    // it. This relies on out being the line from its opening brace.
    if (out.size() > 1)
        out += ',';
    out += '"';
    out += key;
    out += "\":";
}

// The run's times keep their offset from UTC, so a line read anywhere says
// the same instant and the hour the stand's clock showed.
QString timeText(const QDateTime& when)
{
    if (!when.isValid())
        return {};
    // Converting to a fixed offset equal to the time's own keeps both the instant and the clock
    // time, and makes the ISO text end in that offset, for example "+03:00". An invalid time is
    // written as an empty string.
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

}  // namespace

const char* testOutcomeName(TestOutcome outcome)
{
    switch (outcome) {
    case TestOutcome::Passed: return "passed";
    case TestOutcome::NotPassed: return "not_passed";
    case TestOutcome::Interrupted: break;
    }
    // Interrupted, and any value outside the three enumerators, both give "interrupted".
    return "interrupted";
}

bool testOutcomeFromName(std::string_view name, TestOutcome& outcome)
{
    // Names are matched exactly, case included. An unknown name leaves outcome unchanged and
    // returns false.
    for (TestOutcome o : {TestOutcome::Passed, TestOutcome::NotPassed, TestOutcome::Interrupted}) {
        if (name == testOutcomeName(o)) {
            outcome = o;
            return true;
        }
    }
    return false;
}

qint64 TestRun::stageMs(int stage) const
{
    // Only the first entry for the stage is used. Example: stages at 0, 1500 and 4000 ms in a run
    // of 6000 ms last 1500, 2500 and 2000 ms. A negative gap counts as 0.
    for (size_t i = 0; i < stages.size(); ++i) {
        if (stages[i].stage != stage)
            continue;
        const qint64 until = i + 1 < stages.size() ? stages[i + 1].atMs : start.msecsTo(end);
        return std::max<qint64>(until - stages[i].atMs, 0);
    }
    return -1;
}

std::string testRunLine(const TestRun& run)
{
    std::string out = "{";
    appendKey(out, "stand");
    out += std::to_string(run.standNumber);
    appendKey(out, "standName");
    appendJsonString(out, run.standName);
    appendKey(out, "serial");
    appendJsonString(out, run.serial);
    appendKey(out, "start");
    appendJsonString(out, timeText(run.start));
    appendKey(out, "end");
    appendJsonString(out, timeText(run.end));
    appendKey(out, "outcome");
    out += '"';
    out += testOutcomeName(run.outcome);
    out += '"';
    appendKey(out, "lastStage");
    out += std::to_string(run.lastStage);
    appendKey(out, "lastStageText");
    appendJsonString(out, run.lastStageText);
    appendKey(out, "stages");
    out += '[';
    for (size_t i = 0; i < run.stages.size(); ++i) {
        const TestStage& s = run.stages[i];
        if (i > 0)
            out += ',';
        // Each stage is written as an array [stage, atMs, current, unit], the order that
        // parseTestRunLine() reads by index.
        out += '[' + std::to_string(s.stage) + ',' + std::to_string(s.atMs) + ',';
        appendJsonString(out, s.current);
        out += ',';
        appendJsonString(out, s.unit);
        out += ']';
    }
    out += ']';
    appendKey(out, "lamps");
    out += '"';
    // One character per lamp, taken from kLampChars by the lamp's enumerator value.
    for (LampState lamp : run.lamps)
        out += kLampChars[static_cast<int>(lamp)];
    out += '"';
    appendKey(out, "failed");
    out += '[';
    for (qsizetype i = 0; i < run.failedFunctions.size(); ++i) {
        if (i > 0)
            out += ',';
        appendJsonString(out, run.failedFunctions[i]);
    }
    out += ']';
    appendKey(out, "pollsSeen");
    out += std::to_string(run.pollsSeen);
    appendKey(out, "pollsMissed");
    out += std::to_string(run.pollsMissed);
    appendKey(out, "firmware");
    out += std::to_string(run.firmwareVersion);
    appendKey(out, "program");
    appendJsonString(out, run.programVersion);
    out += "}\n";
    return out;
}

bool parseTestRunLine(std::string_view line, TestRun& run)
{
    // Strips any mix of trailing CR and LF, so lines ended either way parse alike.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    QJsonParseError error{};
    // fromRawData does not copy, so the bytes of line must stay alive until fromJson returns; here
    // they do.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    // run is reset first, so keys missing from the line keep TestRun's defaults and nothing of an
    // earlier run stays. Only outcome, start and end must be present and readable.
    run = TestRun{};
    if (!testOutcomeFromName(o.value(QLatin1String("outcome")).toString().toStdString(), run.outcome))
        return false;
    run.serial = o.value(QLatin1String("serial")).toString();
    run.start = QDateTime::fromString(o.value(QLatin1String("start")).toString(), Qt::ISODateWithMs);
    run.end = QDateTime::fromString(o.value(QLatin1String("end")).toString(), Qt::ISODateWithMs);
    if (!run.start.isValid() || !run.end.isValid())
        return false;
    run.standNumber = o.value(QLatin1String("stand")).toInt(-1);
    run.standName = o.value(QLatin1String("standName")).toString();
    run.lastStage = o.value(QLatin1String("lastStage")).toInt(-1);
    run.lastStageText = o.value(QLatin1String("lastStageText")).toString();
    for (const QJsonValue& v : o.value(QLatin1String("stages")).toArray()) {
        const QJsonArray a = v.toArray();
        if (a.size() < 4)
            return false;
        // atMs is read as a double because JSON numbers are doubles. A stage array shorter than
        // four items rejects the whole line.
        run.stages.push_back({a[0].toInt(), static_cast<qint64>(a[1].toDouble()), a[2].toString(), a[3].toString()});
    }
    const QString lamps = o.value(QLatin1String("lamps")).toString();
    // Characters past the 14 lamps are ignored, missing ones leave their lamps unlit, and any
    // character but '+' or 'x' reads as unlit.
    for (qsizetype i = 0; i < lamps.size() && i < static_cast<qsizetype>(run.lamps.size()); ++i) {
        const char c = lamps[i].toLatin1();
        run.lamps[static_cast<size_t>(i)] = c == '+' ? LampState::Passed : c == 'x' ? LampState::Failed : LampState::Unlit;
    }
    for (const QJsonValue& v : o.value(QLatin1String("failed")).toArray())
        run.failedFunctions.push_back(v.toString());
    run.pollsSeen = o.value(QLatin1String("pollsSeen")).toInt();
    run.pollsMissed = o.value(QLatin1String("pollsMissed")).toInt();
    run.firmwareVersion = o.value(QLatin1String("firmware")).toInt(-1);
    run.programVersion = o.value(QLatin1String("program")).toString();
    return true;
}
