/*
 * Tests how a window's outer box is stored in and restored from a settings file, in a section
 * named after the widget's object name with keys Left, Top, Width and Height. Tables check the
 * pure helpers: the rectangle around all monitors, moving an off-screen corner to 0, and the frame
 * margins between an outer and a client box. Widget tests then save and load through IniFile. They
 * show that saved numbers are the outer box and that a placement loaded before showing waits for
 * the frame before it sets the client size. They also show that the numbers come back unchanged
 * over repeated runs.
 */
#include "core/store/IniFile.h"
#include "core/store/DataFolder.h"
#include "ui/WindowPlacement.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <string>
#include <vector>

namespace {

// One row: the monitors, a stored top-left corner and the corner expected after checking it
// against the rectangle that encloses them.
struct ScreenCase {
    const char* name;
    std::vector<ScreenRect> monitors;
    WindowCorner stored;
    WindowCorner restored;
};

class OnScreenTable : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(OnScreenTable, CornerIsKeptOrMovedToZero)
{
    const ScreenCase& c = GetParam();
    EXPECT_EQ(keepCornerOnScreen(c.stored, enclosingRect(c.monitors)), c.restored);
}

const std::vector<ScreenRect> kSingle{{0, 0, 1920, 1080}};
const std::vector<ScreenRect> kPair{{0, 0, 1920, 1200}, {1920, 0, 3200, 1024}};
const std::vector<ScreenRect> kLeftOfPrimary{{0, 0, 1920, 1080}, {-1280, -200, 0, 824}};

// Each coordinate is checked on its own, and right and bottom lie outside: x 3000 past 1920
// becomes 0 while y 100 stays, and 1920,1080 becomes 0,0 while 1919,1079 stays. A corner in the
// gap below the shorter monitor stays because it is inside the enclosing rectangle; with no
// monitor that rectangle is empty and any corner goes to 0,0.
INSTANTIATE_TEST_SUITE_P(
    Cases, OnScreenTable,
    ::testing::Values(ScreenCase{"Inside", kSingle, {40, 30}, {40, 30}},
                      ScreenCase{"PastRightOfSingle", kSingle, {3000, 100}, {0, 100}},
                      ScreenCase{"FrameAboveTopLeft", kSingle, {-8, -8}, {0, 0}},
                      ScreenCase{"RightEdgeIsOutside", kSingle, {1920, 1080}, {0, 0}},
                      ScreenCase{"LastPixelInside", kSingle, {1919, 1079}, {1919, 1079}},
                      ScreenCase{"OnSecondMonitor", kPair, {3000, 100}, {3000, 100}},
                      ScreenCase{"CornerInGapStays", kPair, {2000, 1100}, {2000, 1100}},
                      ScreenCase{"BelowBothMonitors", kPair, {2000, 1300}, {2000, 0}},
                      ScreenCase{"NegativeMonitor", kLeftOfPrimary, {-500, -100}, {-500, -100}},
                      ScreenCase{"LeftOfNegativeMonitor", kLeftOfPrimary, {-1300, 10}, {0, 10}},
                      ScreenCase{"NoMonitor", {}, {10, 10}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// For kPair the first monitor grows to the second's right edge 3200 and keeps the taller bottom
// 1200; for kLeftOfPrimary the corner moves out to -1280,-200.
TEST(EnclosingRect, GrowsFromTheFirstMonitor)
{
    EXPECT_EQ(enclosingRect({}), (ScreenRect{0, 0, 0, 0}));
    // The first monitor is taken as it is, not joined with the empty rectangle.
    EXPECT_EQ(enclosingRect({{100, 50, 900, 650}}), (ScreenRect{100, 50, 900, 650}));
    EXPECT_EQ(enclosingRect(kPair), (ScreenRect{0, 0, 3200, 1200}));
    EXPECT_EQ(enclosingRect(kLeftOfPrimary), (ScreenRect{-1280, -200, 1920, 1080}));
}

TEST(VirtualScreenRect, CoversEveryScreen)
{
    // The rectangle must contain every QScreen geometry, with right and bottom taken as x plus
    // width and y plus height; with one screen it equals that screen exactly.
    const ScreenRect r = virtualScreenRect();
    ASSERT_FALSE(QGuiApplication::screens().isEmpty());
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        EXPECT_LE(r.left, g.x());
        EXPECT_LE(r.top, g.y());
        EXPECT_GE(r.right, g.x() + g.width());
        EXPECT_GE(r.bottom, g.y() + g.height());
    }
    const QRect first = QGuiApplication::screens().first()->geometry();
    if (QGuiApplication::screens().size() == 1) {
        EXPECT_EQ(r, (ScreenRect{first.x(), first.y(), first.x() + first.width(), first.y() + first.height()}));
    }
}

// The outer box, frame included; a window without a frame has it equal to geometry().
QRect Outer(const QWidget& w)
{
    return w.frameGeometry();
}

// The temporary folder serves as the data folder, whose settings file the tests read back as
// StendZorva.ini.
class Placement : public ::testing::Test {
protected:
    // The program's settings file of the data folder, as the main window opens it.
    std::unique_ptr<IniFile> OpenSettings() { return std::make_unique<IniFile>(DataFolder(dir.dir()).iniPath()); }
    TempDir dir;
};

// A widget never shown has no frame, so the saved outer box is its position and size; the section
// reaches disk when the IniFile leaves its scope, and loading it back leaves modified() false.
TEST_F(Placement, SavedSectionMatchesTheWindow)
{
    QWidget w;
    w.setObjectName("MainZorvaForm");
    w.move(40, 30);
    w.resize(1098, 540);
    {
        IniFile ini(dir.file("s.ini"));
        saveFormPlacement(ini, &w);
        EXPECT_TRUE(ini.modified());
    }
    EXPECT_EQ(dir.read("s.ini"), "[MainZorvaForm]\r\nLeft=40\r\nTop=30\r\nWidth=1098\r\nHeight=540\r\n");

    QWidget back;
    back.setObjectName("MainZorvaForm");
    IniFile ini(dir.file("s.ini"));
    loadFormPlacement(ini, &back);
    EXPECT_FALSE(ini.modified());
    EXPECT_EQ(Outer(back), QRect(40, 30, 1098, 540));
}

// A shown window saves its outer box; restoring that into another shown window gives the same
// outer box, and saving again reproduces the file byte for byte, so nothing drifts by the frame
// size.
TEST_F(Placement, ShownWindowComesBackWithTheSameNumbers)
{
    QWidget w;
    w.setObjectName("LogForm");
    w.move(120, 80);
    w.resize(400, 300);
    w.show();
    const QRect shown = Outer(w);
    {
        IniFile ini(dir.file("s.ini"));
        saveFormPlacement(ini, &w);
    }
    QWidget back;
    back.setObjectName("LogForm");
    back.show();
    {
        IniFile ini(dir.file("s.ini"));
        loadFormPlacement(ini, &back);
    }
    EXPECT_EQ(Outer(back), shown);
    IniFile again(dir.file("s.ini"));
    saveFormPlacement(again, &back);
    EXPECT_EQ(again.serialize(), dir.read("s.ini"));
}

struct LoadCase {
    const char* name;
    std::string section;
    QRect expected;  // the window starts at 10, 20, 300 x 200
};

class PartialSections : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PartialSections, Restore)
{
    const LoadCase& c = GetParam();
    TempDir dir;
    dir.write("s.ini", "[W]\r\n" + c.section);
    QWidget w;
    w.setObjectName("W");
    w.move(10, 20);
    w.resize(300, 200);
    IniFile ini(dir.file("s.ini"));
    loadFormPlacement(ini, &w);
    EXPECT_EQ(Outer(w), c.expected);
}

// Without Left nothing is restored, while a missing Width keeps the current one. A value gives its
// leading digits, "5x" as 5 and "abc" as 0. loadFormPlacement makes no on-screen check, and
// negative sizes, INT_MIN included, become 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartialSections,
    ::testing::Values(
        LoadCase{"All", "Left=1\r\nTop=2\r\nWidth=333\r\nHeight=222\r\n", QRect(1, 2, 333, 222)},
        LoadCase{"NoLeftRestoresNothing", "Top=2\r\nWidth=333\r\nHeight=222\r\n", QRect(10, 20, 300, 200)},
        LoadCase{"NoWidthKeepsWidth", "Left=1\r\nTop=2\r\nHeight=222\r\n", QRect(1, 2, 300, 222)},
        LoadCase{"NotANumberIsZero", "Left=abc\r\nTop=5x\r\nWidth=333\r\nHeight=222\r\n", QRect(0, 5, 333, 222)},
        LoadCase{"OffScreenStaysWithoutCheck", "Left=-5000\r\nTop=9000\r\n", QRect(-5000, 9000, 300, 200)},
        LoadCase{"NegativeSizeClamps", "Left=1\r\nTop=2\r\nWidth=-40\r\nHeight=-2147483648\r\n",
                 QRect(1, 2, 0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// restoreWindowPlacement adds the on-screen check: a Left 1080 past the right of all screens
// becomes 0 with Top kept, and a corner 8 pixels above and left of the screens goes to 0,0 rather
// than to the screens' corner; restoring leaves the settings unmodified.
TEST_F(Placement, RestoreKeepsTheCornerOnScreen)
{
    const ScreenRect r = virtualScreenRect();
    dir.write("StendZorva.ini", "[Far]\r\nLeft=" + std::to_string(r.right + 1080) +
                                    "\r\nTop=30\r\nWidth=500\r\nHeight=400\r\n"
                                    "[Corner]\r\nLeft=" + std::to_string(r.left - 8) + "\r\nTop=" +
                                    std::to_string(r.top - 8) + "\r\nWidth=500\r\nHeight=400\r\n");
    auto ini = OpenSettings();
    QWidget far, corner;
    far.setObjectName("Far");
    corner.setObjectName("Corner");
    restoreWindowPlacement(*ini, &far);
    restoreWindowPlacement(*ini, &corner);
    EXPECT_EQ(Outer(far), QRect(0, 30, 500, 400));
    EXPECT_EQ(Outer(corner), QRect(0, 0, 500, 400));
    EXPECT_FALSE(ini->modified());
}

// With no section, restore leaves the window where it is and the save that follows writes all four
// keys.
TEST_F(Placement, FirstRunMovesNothingAndSavesAllFourKeys)
{
    auto ini = OpenSettings();
    QWidget w;
    w.setObjectName("MainZorvaForm");
    w.move(50, 60);
    w.resize(700, 500);
    restoreWindowPlacement(*ini, &w);
    EXPECT_EQ(Outer(w), QRect(50, 60, 700, 500));
    saveWindowPlacement(*ini, &w);
    // Destroying the IniFile is what writes the file read back on the next line.
    ini.reset();
    EXPECT_EQ(dir.read("StendZorva.ini"), "[MainZorvaForm]\r\nLeft=50\r\nTop=60\r\nWidth=700\r\nHeight=500\r\n");
}

// ---- frame arithmetic and the placement that waits for the frame ----------

TEST(FrameArithmetic, MarginsAndClientOfAnOuterBox)
{
    struct Case {
        const char* name;
        WindowBox outer;
        WindowBox client;
        FrameMargins margins;
    };
    const Case cases[] = {
        {"NoFrame", {40, 30, 1098, 540}, {40, 30, 1098, 540}, {0, 0, 0, 0}},
        {"CaptionAndBorders", {40, 30, 1098, 540}, {41, 52, 1096, 517}, {1, 22, 1, 1}},
        {"Offscreen", {100, 100, 304, 204}, {102, 102, 300, 200}, {2, 2, 2, 2}},
        {"ClientLargerThanOuter", {10, 10, 100, 100}, {5, 5, 120, 120}, {0, 0, 0, 0}},
        {"NegativeCorner", {-1288, -200, 808, 624}, {-1284, -176, 800, 596}, {4, 24, 4, 4}},
    };
    for (const Case& c : cases) {
        // Each margin is the distance from the outer edge in to the client edge: for
        // CaptionAndBorders left 41-40=1, top 52-30=22, right 1138-1137=1, bottom 570-569=1; a
        // client larger than the outer box gives 0 on every side.
        EXPECT_EQ(marginsAround(c.outer, c.client), c.margins) << c.name;
        // The client box of the outer one lies inside it where the frame says.
        if (c.margins.none())
            continue;
        // clientForOuter keeps the outer corner and takes the margins off the size: 1098-1-1=1096
        // and 540-22-1=517.
        const WindowBox set = clientForOuter(c.outer.left, c.outer.top, c.outer.width, c.outer.height, c.margins);
        EXPECT_EQ(set, (WindowBox{c.outer.left, c.outer.top, c.client.width, c.client.height})) << c.name;
    }
    // Sizes never go below 0 nor past the toolkit's largest; corners saturate.
    const FrameMargins frame{4, 24, 4, 4};
    // 6 minus 8 and 20 minus 28 fall below 0, so both sizes are 0; next, 2147483647 minus 28
    // exceeds QWIDGETSIZE_MAX and is held there, and corners at the int limits come back
    // unchanged.
    EXPECT_EQ(clientForOuter(1, 2, 6, 20, frame), (WindowBox{1, 2, 0, 0}));
    EXPECT_EQ(clientForOuter(1, 2, -2147483648LL, 2147483647LL, frame), (WindowBox{1, 2, 0, QWIDGETSIZE_MAX}));
    EXPECT_EQ(clientForOuter(-2147483648LL, 2147483647LL, 300, 200, {}), (WindowBox{-2147483647 - 1, 2147483647, 300, 200}));
}

TEST(FrameArithmetic, PendingPlacementAppliesOnceWhenTheFrameComes)
{
    // frameArrived returns false and leaves apply alone while the outer and client boxes match.
    // When they first differ it returns true and stores the wanted corner with the size the frame
    // leaves: margins 1, 22, 1, 1 turn 1098 x 540 into 1096 x 517.
    PendingOuterPlacement p({40, 30, 1098, 540});
    WindowBox apply{-1, -1, -1, -1};
    // Shown, moved and resized without a frame: nothing yet.
    EXPECT_FALSE(p.frameArrived({40, 30, 1098, 540}, {40, 30, 1098, 540}, &apply));
    EXPECT_FALSE(p.frameArrived({60, 50, 1098, 540}, {60, 50, 1098, 540}, &apply));
    EXPECT_EQ(apply, (WindowBox{-1, -1, -1, -1}));
    EXPECT_FALSE(p.done());
    // The window manager framed it (and put the client where the corner was).
    ASSERT_TRUE(p.frameArrived({39, 8, 1100, 563}, {40, 30, 1098, 540}, &apply));
    EXPECT_EQ(apply, (WindowBox{40, 30, 1096, 517}));
    EXPECT_TRUE(p.done());
    // Once only: later moves and resizes are the operator's.
    EXPECT_FALSE(p.frameArrived({0, 0, 500, 400}, {1, 22, 498, 377}, &apply));
    // Once done(), apply keeps the box it was given before.
    EXPECT_EQ(apply, (WindowBox{40, 30, 1096, 517}));

    // The on-screen check moved the corner before the frame came.
    PendingOuterPlacement moved({3000, 100, 800, 600});
    // moveCorner replaces the wanted corner before the frame comes, so apply uses 0,100; margins
    // 4, 24, 4, 4 give 800-8=792 and 600-28=572.
    moved.moveCorner(0, 100);
    ASSERT_TRUE(moved.frameArrived({0, 100, 800, 600}, {4, 124, 792, 572}, &apply));
    EXPECT_EQ(apply, (WindowBox{0, 100, 792, 572}));
}

// The offscreen platform frames a window 2 pixels wide on each side once it
// is shown, as a window manager would (only sooner).
void ShowFramed(QWidget& w)
{
    w.show();
    // Processing events lets the platform deliver its frame before the caller reads the geometry.
    QCoreApplication::processEvents();
}

// The client box, frame excluded.
QRect Client(const QWidget& w)
{
    return w.geometry();
}

TEST_F(Placement, RestoredBeforeShownKeepsItsNumbersAcrossRuns)
{
    const std::string stored = "[MainZorvaForm]\r\nLeft=40\r\nTop=30\r\nWidth=1098\r\nHeight=540\r\n"
                               "[LogForm]\r\nLeft=200\r\nTop=150\r\nWidth=640\r\nHeight=480\r\n";
    dir.write("StendZorva.ini", stored);
    // In each run both windows are placed before being shown and saved afterwards. The 2-pixel
    // frame makes main's client 1094 x 536, yet the outer boxes match the stored numbers and the
    // file comes back byte for byte, so no run shifts or shrinks a window.
    for (int run = 0; run < 3; ++run) {
        auto ini = OpenSettings();
        QWidget main;
        main.setObjectName("MainZorvaForm");
        QWidget log;
        log.setObjectName("LogForm");
        // As the main window's creation does: both placed before either is shown.
        restoreWindowPlacement(*ini, &main);
        loadFormPlacement(*ini, &log);
        ShowFramed(main);
        ShowFramed(log);
        // Without a frame the waiting placement would not be exercised at all.
        ASSERT_NE(main.frameGeometry(), Client(main)) << "the platform gave no frame";
        EXPECT_EQ(Outer(main), QRect(40, 30, 1098, 540)) << "run " << run;
        EXPECT_EQ(Outer(log), QRect(200, 150, 640, 480)) << "run " << run;
        EXPECT_EQ(Client(main).size(), QSize(1094, 536));
        saveFormPlacement(*ini, &log);
        saveWindowPlacement(*ini, &main);
        ini.reset();
        EXPECT_EQ(dir.read("StendZorva.ini"), stored) << "run " << run;
    }
}

// A window loaded but never shown saves back exactly what was read, off-screen corner included.
TEST_F(Placement, WindowNeverShownSavesWhatItRead)
{
    dir.write("s.ini", "[LogForm]\r\nLeft=-5000\r\nTop=9000\r\nWidth=640\r\nHeight=480\r\n");
    IniFile ini(dir.file("s.ini"));
    QWidget log;
    log.setObjectName("LogForm");
    loadFormPlacement(ini, &log);
    saveFormPlacement(ini, &log);
    EXPECT_EQ(ini.serialize(), dir.read("s.ini"));
}

// The corner that restoreWindowPlacement moved on screen is the one applied when the frame
// arrives, so the window stays at 0 instead of past the right edge.
TEST_F(Placement, OnScreenCheckHoldsWhenTheFrameComes)
{
    const ScreenRect r = virtualScreenRect();
    dir.write("StendZorva.ini", "[Far]\r\nLeft=" + std::to_string(r.right + 100) + "\r\nTop=30\r\nWidth=500\r\nHeight=400\r\n");
    auto ini = OpenSettings();
    QWidget far;
    far.setObjectName("Far");
    restoreWindowPlacement(*ini, &far);
    ShowFramed(far);
    EXPECT_EQ(Outer(far), QRect(0, 30, 500, 400));
}

// After the frame the stored placement is spent: a resize to 300 x 200 and a move to 70,60 give an
// outer box of 304 x 204 with the 2-pixel frame, and hiding and showing again does not bring the
// stored numbers back.
TEST_F(Placement, OperatorsChangesAfterTheFrameStay)
{
    dir.write("s.ini", "[W]\r\nLeft=40\r\nTop=30\r\nWidth=500\r\nHeight=400\r\n");
    IniFile ini(dir.file("s.ini"));
    QWidget w;
    w.setObjectName("W");
    loadFormPlacement(ini, &w);
    loadFormPlacement(ini, &w);  // a second restore replaces the first, it does not add to it
    ShowFramed(w);
    EXPECT_EQ(Outer(w), QRect(40, 30, 500, 400));
    w.resize(300, 200);
    w.move(70, 60);
    QCoreApplication::processEvents();
    EXPECT_EQ(Outer(w), QRect(70, 60, 304, 204));
    w.hide();
    ShowFramed(w);
    EXPECT_EQ(Outer(w), QRect(70, 60, 304, 204));
}

// Existing keys get new values where they stand and other keys stay; the keys the section lacks,
// Top and Width, are appended in that order.
TEST_F(Placement, SaveReplacesKeysInPlace)
{
    dir.write("s.ini", "[W]\r\nHeight=1\r\nOther=x\r\nLeft=2\r\n");
    QWidget w;
    w.setObjectName("W");
    w.move(7, 8);
    w.resize(90, 60);
    IniFile ini(dir.file("s.ini"));
    saveFormPlacement(ini, &w);
    EXPECT_EQ(ini.serialize(), "[W]\r\nHeight=60\r\nOther=x\r\nLeft=7\r\nTop=8\r\nWidth=90\r\n");
}

// A null widget makes each call do nothing and leaves the settings unmodified; an empty name saves
// under a section called NONAMED.
TEST_F(Placement, NothingWithoutWindowOrSettings)
{
    IniFile ini(dir.file("s.ini"));
    savePlacement(ini, "W", nullptr);
    loadPlacement(ini, "W", nullptr);
    saveFormPlacement(ini, nullptr);
    EXPECT_FALSE(ini.modified());
    QWidget w;
    savePlacement(ini, "", &w);
    EXPECT_NE(ini.findSection("NONAMED"), nullptr);

    w.move(3, 4);
    restoreWindowPlacement(ini, nullptr);
    saveWindowPlacement(ini, nullptr);
    keepFormOnScreen(nullptr);
    EXPECT_EQ(w.pos(), QPoint(3, 4));
    EXPECT_EQ(ini.findSection("W"), nullptr);
}

}  // namespace
