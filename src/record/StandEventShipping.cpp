/*
 * Turns one stand-event line into a tab-separated COPY row for stand_events, and registers that
 * row writer in the LineKind for event files. A parsed line fills the at, kind and state or label
 * columns and is stored unrefused. A line that does not parse gets nulls, the refused flag and a
 * fixed refusal text.
 */
#include "record/StandEventShipping.h"

#include "core/stand/StandStateLog.h"
#include "record/RecordSchema.h"
#include "record/TestRunShipping.h"

const char* const kStandEventCopyColumns =
    "stand_name, file_id, line_offset, line_length, host, at, kind, state, detail, serial, label_ok, line, refused, "
    "refusal";

bool appendStandEventRow(std::string& out, const ShipTarget& target, int64_t offset, std::string_view line)
{
    appendCopyCommon(out, target, offset, line.size());
    const std::optional<StandEvent> e = parseStandEventLine(line);
    // Six \N fill at, kind, state, detail, serial and label_ok, so the row still matches
    // kStandEventCopyColumns.
    if (!e) {
        out += "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t";
        appendCopyText(out, testRunText(line), true);
        out += "\tt\tnot a stand event\n";
        // The false return marks the row as refused.
        return false;
    }
    // With its offset, so the database places the instant whatever its own zone.
    out += e->at.toOffsetFromUtc(e->at.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
    out += '\t';
    if (e->kind == StandEvent::Kind::State) {
        out += "state\t";
        out += standActivityName(e->activity);
        out += '\t';
        appendCopyTextOrNull(out, e->detail);
        // A state has no serial or label_ok.
        out += "\\N\t\\N\t";
    } else {
        // A label has no state.
        out += "label\t\\N\t";
        appendCopyTextOrNull(out, e->detail);
        appendCopyTextOrNull(out, e->serial);
        out += e->labelOk ? "t\t" : "f\t";
    }
    // Written by the program's JSON writer: UTF-8 without NUL, as it stands.
    appendCopyText(out, testRunText(line), true);
    out += "\tf\t\\N\n";
    return true;
}

const LineKind& standEventLineKind()
{
    static const LineKind kind{"stendzorva.event_files", "stendzorva.stand_events", "file_id", "line",
                               kStandEventCopyColumns, "events/", kStandEventsSchemaVersion, appendStandEventRow,
                               testRunText};
    return kind;
}
