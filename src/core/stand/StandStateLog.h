#pragma once
// "StendZorva.states" beside the journal: a JSON line for each change of what
// the stand is doing and for each label the label program finished, shipped
// to the record as the journal is. A state holds until the next line; the
// program writes "not_running" when it closes, and a start after a kill
// writes it for the kill, at the last tick the earlier run marked.
#include "core/stand/StandActivity.h"
#include "core/store/JsonLineWriter.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kStatesFileName = "StendZorva.states";
// Its time is the last tick of the program that runs (or ran) on the folder.
inline constexpr const char* kStatesAliveSuffix = ".alive";

struct StandEvent {
    enum class Kind { State, Label };
    Kind kind = Kind::State;
    QDateTime at;  // the PC's clock, with its offset from UTC
    // A state: what the stand does, and its own text for it ("" when none).
    StandActivity activity = StandActivity::NotRunning;
    QString detail;
    // A label: the text printed and whether the label program said it did.
    QString serial;
    bool labelOk = false;  // detail holds why it did not print

    bool operator==(const StandEvent&) const = default;
};

std::string standEventLine(const StandEvent& event);  // with its '\n'
// A line as standEventLine() writes it (with or without '\n'); nothing for
// anything else.
std::optional<StandEvent> parseStandEventLine(std::string_view line);

using StandEventWriter = JsonLineWriter<StandEvent, standEventLine>;

// The states of one program's run. Nothing is written for a tick whose
// state is the one written last.
class StandStateLog {
public:
    // Opens the file; when its last state is not "not_running", the earlier
    // run ended unseen: that is written at the earlier run's last tick.
    StandStateLog(std::string fileName, const QDateTime& now);
    StandStateLog(const StandStateLog&) = delete;
    StandStateLog& operator=(const StandStateLog&) = delete;

    // After each tick: the state, and the tick marked as the latest alive.
    void tick(StandActivity activity, const QString& detail, const QDateTime& now);
    void label(const QString& serial, bool ok, const QString& reason, const QDateTime& now);
    // The program closes: "not_running" from now.
    void close(const QDateTime& now);

    const std::string& fileName() const { return writer_.fileName(); }
    bool flush() { return writer_.flush(); }

private:
    void write(const StandEvent& event);

    StandEventWriter writer_;
    std::string alivePath_;
    std::optional<StandActivity> last_;
    QString lastDetail_;
};
