// A close request (what SIGTERM and SIGINT do) while a modal window of either
// window runs its own loop: the dialog is cancelled, and the window closes the
// normal way only once that loop has returned, never under it.
#include "app/AppFixture.h"
#include "ui/JournalWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

TEST(CloseRequest, ADialogOfEitherWindowIsCancelledAndTheWindowClosesAfterIt)
{
    struct Case {
        const char* name;
        // Opens a real modal window of MainWindow's program and returns once it has closed.
        std::function<void(MainWindow&)> open;
    };
    const Case cases[] = {
        {"the journal window's file dialog", [](MainWindow& w) { w.journalWindow()->openJournalFile(); }},
        {"a message box over the journal window",
         [](MainWindow& w) { QMessageBox::warning(w.journalWindow(), QStringLiteral("Журнал"), QStringLiteral("x")); }},
        {"the main window's input box", [](MainWindow& w) { w.dumpFlash(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture app;
        ASSERT_TRUE(app.StartSim());
        MainWindow& w = app.Open();
        w.journalAction->trigger();
        w.show();
        bool sawDialog = false;
        bool closedUnder = false;
        QTimer::singleShot(0, &w, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            sawDialog = modal != nullptr;
            w.requestClose();
            // Still there: closing now would delete the journal window under its dialog.
            closedUnder = w.journalWindow() == nullptr;
        });
        c.open(w);
        EXPECT_TRUE(sawDialog) << "the modal window did not open";
        EXPECT_FALSE(closedUnder);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog was not cancelled";
        // Back in the main loop: the deferred close runs.
        QElapsedTimer waited;
        waited.start();
        while (w.journalWindow() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(w.journalWindow(), nullptr) << "the window did not close";
        EXPECT_TRUE(w.closeRequested());
        const std::string ini = app.data.read("StendZorva.ini");
        EXPECT_NE(ini.find("[MainZorvaForm]"), std::string::npos) << ini;
        EXPECT_NE(ini.find("[Skin]"), std::string::npos) << ini;
    }
}
