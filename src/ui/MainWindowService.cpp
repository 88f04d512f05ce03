// The main window's service commands: the firmware, the stand's settings, the
// board record and the memory dumps. Each asks the operator what it needs,
// calls the session and shows what came back in the words both front ends use.
#include "ui/MainWindow.h"

#include "core/stand/FirmwareImage.h"
#include "core/stand/StandConfig.h"
#include "ui/RecordViews.h"
#include "ui/SerialRangeDialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>

#include <memory>

// An empty notice shows nothing, so callers can pass on whatever a words function or
// runSerialRangeDialog returned; when set, the hook replaces the box entirely.
void MainWindow::showMessage(const Notice& message)
{
    // Nobody is there to read it once the program is closing.
    if (message.isEmpty() || closeRequested_)
        return;
    if (showMessageHook) {
        showMessageHook(message);
        return;
    }
    // Error notices get the critical icon and others get none; exec() blocks until the operator
    // presses OK.
    QMessageBox box(message.isError() ? QMessageBox::Critical : QMessageBox::NoIcon, message.caption, message.text,
                    QMessageBox::Ok, this);
    box.exec();
}

// text is both the starting value and the result: on cancel it is left as it was, and the false
// return tells callers to stop.
bool MainWindow::askText(const QString& caption, const QString& prompt, QString& text)
{
    if (askTextHook)
        return askTextHook(caption, prompt, text);
    bool ok = false;
    QString typed = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, text, &ok);
    if (ok)
        text = typed;
    return ok;
}

// Returns the loaded image's length, or 0 when no file was chosen or the load failed;
// runFirmwareCommand treats 0 as stop, so a load that yields zero length also stops it.
int MainWindow::loadFirmwareFile()
{
    QString path;
    if (askFileHook) {
        path = askFileHook();
    } else {
        QFileDialog dialog(this);
        dialog.setNameFilter(QStringLiteral("Microchip HEX file (*.hex)"));
        dialog.setDefaultSuffix(QStringLiteral("hex"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().first();
    }
    if (path.isEmpty())
        return 0;
    int length = 0;
    // The file facts are read before the load and whatever its outcome, so firmwareFile_ always
    // describes the last file chosen.
    firmwareFile_ = readFirmwareFileFacts(path.toStdString());
    // The leading :: reaches the free function, which the member of the same name would otherwise
    // hide.
    LoadVerdict verdict = ::loadFirmwareFile(*firmware_, path.toStdString(), length);
    if (verdict != LoadVerdict::Ok) {
        showMessage(words::error(words::loadText(verdict)));
        return 0;
    }
    return length;
}

// Builds the callbacks a firmware command reports through: started once with the total length,
// blockDone with each block's offset, and stopRequested, which lets the command stop between
// blocks once a close was asked for.
TransferProgress MainWindow::progressDisplay()
{
    TransferProgress progress;
    progress.started = [this](int length) {
        progressPanel->show();
        progressBar->setRange(0, length);
        progressBar->setValue(0);
        // One pass so the panel is drawn; the operator's input stays out of the block loop.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    // Drawn at most 25 times a second: a repaint per 32-byte block cost a
    // tenth of the line's time. The same pass lets a close request in.
    auto shown = std::make_shared<QElapsedTimer>();
    // Held in a shared pointer so that the timer outlives this call and every copy of the callback
    // uses the same one.
    shown->start();
    progress.blockDone = [this, shown](int offset) {
        // The final block is always drawn: with a maximum of 4096 and 32-byte blocks, offset 4064
        // gives 4064 + 32 >= 4096, so it is drawn even within 40 ms of the last repaint.
        const bool last = offset + kFlashBlockSize >= progressBar->maximum();
        if (shown->elapsed() < 40 && !last)
            return;
        shown->start();
        progressBar->setValue(offset);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    progress.stopRequested = [this] { return closeRequested_; };
    return progress;
}

template <typename Result, typename Run>
void MainWindow::runFirmwareCommand(Run run)
{
    // A second command started from the menu while one runs does nothing.
    if (session_.firmwareCommandRunning())
        return;
    setStatusText(2, QString());
    // The file dialog opens only after the running check, so no dialog appears while a command is
    // in progress.
    int length = loadFirmwareFile();
    if (length == 0)
        return;
    // run blocks until the command ends, and only the progress callbacks let events through
    // meanwhile. On success the result goes to the third status panel; on failure it is shown as
    // an error box.
    Result result = run(*firmware_, length, progressDisplay());
    if (isSuccess(result))
        setStatusText(2, words::firmwareText(result));
    else
        showMessage(words::error(words::firmwareText(result)));
}

void MainWindow::uploadFirmware()
{
    runFirmwareCommand<UploadResult>([this](const FirmwareImage& image, int length, const TransferProgress& progress) {
        return session_.uploadFirmware(image, length, progress, firmwareFile_);
    });
}

void MainWindow::compareFirmware()
{
    runFirmwareCommand<CompareResult>([this](const FirmwareImage& image, int length, const TransferProgress& progress) {
        return session_.compareFirmware(image, length, progress, firmwareFile_);
    });
}

// Without a record, show is just the hook, and runSerialRangeDialog falls back to exec() when that
// is empty too. With a record, the wrapper first adds the overlap warning, then shows the form the
// same way.
void MainWindow::editSerialRange()
{
    auto show = showSerialRangeHook;
    if (record_)
        show = [this](SerialRangeDialog& dialog) {
            const ShipperOptions& o = record_->shipper().options();
            watchSerialRangeOverlap(dialog, o.connInfo, QString::fromStdString(o.standName));
            return showSerialRangeHook ? showSerialRangeHook(dialog) : dialog.exec();
        };
    showMessage(runSerialRangeDialog(session_, this, show));
}

void MainWindow::editStandNumber()
{
    QString text = standNumberInitialText(session_.info().standNumber);
    if (!askText(QStringLiteral("Номер стенда"), QStringLiteral("Задайте номер стенда 1..254"), text))
        return;
    // Text that does not parse ends the command without a message.
    auto number = standNumberFromText(text);
    if (!number)
        return;
    setStatusText(2, words::standNumberText(session_.writeStandNumber(*number)));
}

void MainWindow::editBoardVersion()
{
    // The version is read before asking, so the prompt starts from what the board holds; a failed
    // read is shown and nothing is asked.
    const BoardVersionRead read = session_.readBoardVersion();
    if (!read.read) {
        showMessage(words::boardVersionRead(read));
        return;
    }
    // The poll goes on while the operator types.
    QString text = boardVersionInitialText(read.version);
    if (!askText(QStringLiteral("Задайте"), QStringLiteral("Версия платы счётчика газа..."), text))
        return;
    auto typed = boardVersionFromText(text);
    if (!typed)
        return;
    // The write's outcome is shown in a box whether it succeeded or not.
    showMessage(words::boardVersionWritten(session_.writeBoardVersion(*typed)));
}

void MainWindow::showBoardInfo()
{
    showMessage(words::boardInfo(session_.readBoardInfo()));
}

void MainWindow::dumpEprom()
{
    dumpList->show();
    dumpList->clear();
    // The EPROM dump replaces the list, while the FLASH dumps below append to it.
    dumpList->addItems(session_.dumpEprom().lines);
}

void MainWindow::dumpFlash()
{
    // The prompt starts from the current view address, and the edited text becomes the address the
    // next dump reads from.
    QString text = flashView_.addressText();
    if (!askText(QStringLiteral("FLASH"), QStringLiteral("Задайте адрес"), text))
        return;
    flashView_.setAddressText(text);
    dumpNextFlash();
}

void MainWindow::dumpNextFlash()
{
    const MemoryDump dump = session_.dumpFlash(flashView_, 1);
    // An incomplete dump adds nothing to the list.
    if (!dump.complete)
        return;
    dumpList->addItems(dump.lines);
    dumpList->show();
    // Scrolled to the bottom so that the lines just appended are in view.
    dumpList->scrollToBottom();
}
