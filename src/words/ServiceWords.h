#pragma once
// The words the window and stendzorva-cli show for the stand session's
// service results, the same in both, byte for byte.
#include "core/service/ServiceAccess.h"
#include "core/service/ServiceLog.h"
#include "core/stand/FirmwareImage.h"
#include "core/stand/FirmwareTransfer.h"
#include "core/stand/ServiceResults.h"
#include "core/stand/StandConfig.h"
#include "core/testrun/TestRun.h"

#include <QString>
#include <optional>

// A message box: the window shows it, the command line prints its text.
struct Notice {
    enum class Icon { None, Stop };

    QString caption;  // "Ошибка", "Внимание", "Информация", "Успешно"
    QString text;     // empty: nothing to show
    Icon icon = Icon::None;

    bool isEmpty() const { return text.isEmpty(); }
    bool isError() const { return icon == Icon::Stop; }
};

namespace words {

// An error box: caption "Ошибка", the stop icon.
Notice error(const QString& text);

// Firmware: the status panel's text on success, the error box's otherwise.
QString firmwareText(UploadResult result);
QString firmwareText(CompareResult result);
// Why a firmware file was not taken ("" for Ok).
QString loadText(LoadVerdict verdict);

// The status panel's text after the stand number was written (or not).
QString standNumberText(StandNumberResult result);

// The error box of a serial range that could not be read, else nothing.
Notice serialRangeRead(const SerialRangeRead& read);
// The error box of a board version that could not be read, else nothing.
Notice boardVersionRead(const BoardVersionRead& read);
Notice boardVersionWritten(BoardVersionWrite result);

// Nothing (no answer), the "Внимание" notice for a stand not in mode
// selection, or the "Информация" notice with the board's record.
Notice boardInfo(const BoardInfoRead& info);
// The record's text for an Ok reply.
QString boardInfoText(const BoardInfoRead& info);

// A board that did not pass its test: "17-00023: тест не пройден, этап 7
// «текст этапа»" (the stage's text when it has one); "" for any other run.
QString testRunNotPassedText(const TestRun& run);

// Why the service menu stayed closed, one message for each refusal; a wrong
// code and an unknown name read alike, so names cannot be guessed by it.
QString accessRefusedText(AccessVerdict verdict, AccessMethod method, const QString& group = {});
// The serial range window's warning: the stand's range is not the one this
// program read first (own), and who wrote it, when the service log says.
QString serialRangeChangedText(const SerialRange& own, const std::optional<ServiceLogEntry>& change);

// A service.conf that cannot be trusted: service stays closed until it is mended.
QString serviceConfigText(const ServiceConfigRead& read);

}  // namespace words
