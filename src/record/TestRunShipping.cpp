/*
 * Turns each line of the tests journal into one row of COPY's tab-separated text format for the
 * record's test_runs table. appendTestRunRow first writes the columns every kind shares, then
 * either the parsed run's fields or, for a line that does not parse, NULLs, the line's text from
 * testRunText and a refusal reason. testRunLineKind bundles the tables, the column list, the
 * "tests/" prefix, the schema version and both functions into one object for the shipping code.
 */
#include "record/TestRunShipping.h"

#include "core/testrun/TestRun.h"
#include "record/RecordSchema.h"

// The order must match the fields appendCopyCommon and appendTestRunRow append one by one; a
// column moved here alone shifts every later value into the wrong column.
const char* const kTestRunCopyColumns =
    "stand_name, file_id, line_offset, line_length, host, stand_number, serial, started, ended, outcome, last_stage, "
    "failed_functions, line, refused, refusal";

namespace {

std::string_view withoutLineEnd(std::string_view line)
{
    // Drops any run of trailing CR and LF, so "\n", "\r\n" and repeated ends all go.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

void appendNumberOrNull(std::string& out, int value)
{
    // A negative value means absent: a lastStage of -1 becomes \N, COPY's NULL.
    if (value < 0)
        out += "\\N";
    else
        out += std::to_string(value);
    out += '\t';
}


// With its offset, so the database places the instant whatever its own zone.
void appendTime(std::string& out, const QDateTime& when)
{
    // Converting to a fixed offset equal to its own makes the ISO text carry that offset.
    out += when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
    out += '\t';
}

// An array literal of text: each element quoted, its quotes and backslashes
// escaped, as the database reads "{...}".
std::string textArray(const QStringList& items)
{
    std::string out = "{";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '"';
        // Only quotes and backslashes are escaped: inside the quotes, commas, braces and spaces
        // stay literal, so x"y becomes "x\"y"; an empty list gives {}.
        for (char c : items[i].toStdString()) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

}  // namespace

std::string testRunText(std::string_view bytes)
{
    const std::string_view line = withoutLineEnd(bytes);
    // Decoding through QString turns a malformed UTF-8 sequence into a replacement character; NUL
    // bytes survive decoding and are handled below.
    std::string out = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).toStdString();
    std::string clean;
    clean.reserve(out.size());
    for (char c : out) {
        if (c == 0)
            clean += "\xEF\xBF\xBD";  // text cannot hold NUL
        else
            clean += c;
    }
    return clean;
}

bool appendTestRunRow(std::string& out, const ShipTarget& target, int64_t offset, std::string_view line)
{
    appendCopyCommon(out, target, offset, line.size());
    TestRun run;
    // A line that does not parse still yields a row, so the cursor can move past its offset.
    if (!parseTestRunLine(line, run)) {
        // Seven NULLs, one each for stand_number through failed_functions, so the text lands in
        // the line column.
        out += "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t";
        appendCopyText(out, testRunText(line), true);
        out += "\tt\tnot a test run\n";
        return false;
    }
    appendNumberOrNull(out, run.standNumber);
    appendCopyTextOrNull(out, run.serial);
    appendTime(out, run.start);
    appendTime(out, run.end);
    out += testOutcomeName(run.outcome);
    out += '\t';
    appendNumberOrNull(out, run.lastStage);
    appendCopyText(out, textArray(run.failedFunctions), true);
    out += '\t';
    // A run's line is valid JSON, so UTF-8 without NUL: it goes as written.
    appendCopyText(out, withoutLineEnd(line), true);
    out += "\tf\t\\N\n";
    return true;
}

const LineKind& testRunLineKind()
{
    // Built once on first call; every caller gets the same object.
    static const LineKind kind{"stendzorva.test_files", "stendzorva.test_runs", "file_id", "line",
                               kTestRunCopyColumns, "tests/", kTestRunsSchemaVersion, appendTestRunRow, testRunText};
    return kind;
}
