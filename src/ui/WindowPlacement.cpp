/*
 * Restores and saves a window's outer frame in an ini section and keeps the window on screen, with
 * the rectangle arithmetic kept apart from the Qt calls that use it. Qt sizes a window by its
 * client area, but the stored numbers describe the frame, so loadPlacement takes the current frame
 * margins off the stored size. When no frame is known yet, it leaves a PendingPlacementFilter that
 * applies the stored box again at the first Show, Move or Resize where frame and client differ. A
 * ScreenFitFilter fits the frame into its screen's available area but waits while a pending
 * placement is unfinished; the pending filter calls fit() itself once it has applied the box. Each
 * filter is a child of its window and is found again by object name.
 */
#include "ui/WindowPlacement.h"

#include "core/store/IniFile.h"

#include "core/platform/Cp1251.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <limits>

// Starts from the first monitor, so the origin is not pulled into the result; for example,
// (0,0,1920,1080) and (1920,-200,3200,824) give (0,-200,3200,1080).
ScreenRect enclosingRect(const std::vector<ScreenRect>& monitors)
{
    ScreenRect r;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const ScreenRect& m = monitors[i];
        if (i == 0) {
            r = m;
            continue;
        }
        r.left = std::min(r.left, m.left);
        r.top = std::min(r.top, m.top);
        r.right = std::max(r.right, m.right);
        r.bottom = std::max(r.bottom, m.bottom);
    }
    return r;
}

WindowCorner keepCornerOnScreen(WindowCorner corner, const ScreenRect& screen)
{
    // Right and bottom are exclusive, and each axis is checked on its own; on (0,0,1920,1080),
    // left 1920 or -5 becomes 0, while top 500 stays.
    if (!(corner.left < screen.right) || corner.left < screen.left)
        corner.left = 0;
    if (!(corner.top < screen.bottom) || corner.top < screen.top)
        corner.top = 0;
    return corner;
}

ScreenRect virtualScreenRect()
{
    std::vector<ScreenRect> monitors;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();  // the full monitor, not the work area
        // Converts width and height into the exclusive right and bottom edges that ScreenRect
        // holds.
        monitors.push_back({g.x(), g.y(), g.x() + g.width(), g.y() + g.height()});
    }
    return enclosingRect(monitors);
}

FrameMargins marginsAround(const WindowBox& outer, const WindowBox& client)
{
    FrameMargins m;
    // For outer (100,50,800,600) and client (108,81,784,561), the margins are 8 on the left, 31 on
    // top, 8 on the right (900-892) and 8 at the bottom (650-642).
    m.left = std::max(0, client.left - outer.left);
    m.top = std::max(0, client.top - outer.top);
    m.right = std::max(0, (outer.left + outer.width) - (client.left + client.width));
    m.bottom = std::max(0, (outer.top + outer.height) - (client.top + client.height));
    return m;
}

namespace {

int clientSize(int64_t outer, int frame)
{
    // Subtracts and clamps in 64 bits, so extreme ini values cannot overflow before narrowing;
    // outer 10 with frame 16 gives 0.
    return static_cast<int>(std::clamp<int64_t>(outer - frame, 0, QWIDGETSIZE_MAX));
}

int coordinate(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

WindowBox clientForOuter(int64_t left, int64_t top, int64_t width, int64_t height, const FrameMargins& frame)
{
    // The corner passes through unchanged because move() places the frame; only the size loses the
    // margins, so with the margins above, 800x600 becomes 784x561.
    return {coordinate(left), coordinate(top), clientSize(width, frame.left + frame.right),
            clientSize(height, frame.top + frame.bottom)};
}

void PendingOuterPlacement::moveCorner(int left, int top)
{
    // Only the corner changes; the stored width and height still go into frameArrived.
    wanted_.left = left;
    wanted_.top = top;
}

bool PendingOuterPlacement::frameArrived(const WindowBox& outer, const WindowBox& client, WindowBox* apply)
{
    // Equal boxes mean there is no frame yet, so it keeps waiting; done_ makes the result
    // one-shot.
    if (done_ || outer == client)
        return false;
    done_ = true;
    *apply = clientForOuter(wanted_.left, wanted_.top, wanted_.width, wanted_.height, marginsAround(outer, client));
    return true;
}

WindowBox fitIntoArea(const WindowBox& outer, const ScreenRect& area, int minWidth, int minHeight)
{
    WindowBox fit = outer;
    const int areaWidth = area.right - area.left;
    const int areaHeight = area.bottom - area.top;
    // A minimum never enlarges a box that is smaller than it, but it can exceed the area: with an
    // area 1280 wide, outer 1500 and minimum 1400 give 1400, while outer 1000 stays 1000.
    fit.width = std::max(std::min(outer.width, areaWidth), std::min(minWidth, outer.width));
    fit.height = std::max(std::min(outer.height, areaHeight), std::min(minHeight, outer.height));
    // When the box is wider than the area, area.left wins, so the left edge stays visible: with
    // area 0..1280, width 1400 and left 300, min gives -120 and max gives 0.
    fit.left = std::max(std::min(outer.left, area.right - fit.width), area.left);
    fit.top = std::max(std::min(outer.top, area.bottom - fit.height), area.top);
    return fit;
}

namespace {

WindowBox boxOf(const QRect& r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

// Names by which of() finds each filter among the window's direct children.
constexpr const char* kPendingName = "PendingOuterPlacement";
constexpr const char* kScreenFitName = "ScreenFit";

// True when it had to move or resize the window.
bool fitWindowIntoScreen(QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    // The screen under the frame's centre is used, falling back to the window's own screen when
    // the centre lies on no screen.
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return false;
    const QRect a = screen->availableGeometry();
    const FrameMargins m = marginsAround(boxOf(frame), boxOf(client));
    // The smallest client size is the larger of minimumSize and minimumSizeHint; the margins are
    // added to it to give fitIntoArea an outer minimum.
    const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
    const WindowBox fit = fitIntoArea(boxOf(frame), {a.x(), a.y(), a.x() + a.width(), a.y() + a.height()},
                                      least.width() + m.left + m.right, least.height() + m.top + m.bottom);
    const bool resized = fit.width != frame.width() || fit.height != frame.height();
    const bool moved = fit.left != frame.x() || fit.top != frame.y();
    if (resized)
        window->resize(fit.width - m.left - m.right, fit.height - m.top - m.bottom);
    if (moved)
        window->move(fit.left, fit.top);
    return resized || moved;
}

// Fits its window into the screen when it is shown, and once more when the
// frame arrives (a stored placement waiting for it is applied first).
class ScreenFitFilter : public QObject {
public:
    explicit ScreenFitFilter(QWidget* window) : QObject(window), window_(window)
    {
        setObjectName(QString::fromLatin1(kScreenFitName));
        window->installEventFilter(this);
    }

    static ScreenFitFilter* of(QWidget* window)
    {
        return dynamic_cast<ScreenFitFilter*>(
            window->findChild<QObject*>(QString::fromLatin1(kScreenFitName), Qt::FindDirectChildrenOnly));
    }

    void fit()
    {
        // Watched until a fit with the frame known finds nothing to change:
        // the window manager may still be applying an earlier move or resize.
        const bool changed = fitWindowIntoScreen(window_);
        // A fit that changed nothing while the margins are still all zero may have measured a
        // frameless window, so the filter stays until a fit with a known frame changes nothing.
        if (!changed && !marginsAround(boxOf(window_->frameGeometry()), boxOf(window_->geometry())).none()) {
            window_->removeEventFilter(this);
            deleteLater();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    // Move and Resize events that arrive before the first Show are ignored.
    bool shown_ = false;
};

// Watches its window until the frame is known, then sets the stored outer
// box once and goes away.
class PendingPlacementFilter : public QObject {
public:
    PendingPlacementFilter(QWidget* window, const WindowBox& outer) : QObject(window), window_(window), pending_(outer)
    {
        setObjectName(QString::fromLatin1(kPendingName));
        window->installEventFilter(this);
    }

    PendingOuterPlacement& pending() { return pending_; }

    static PendingPlacementFilter* of(QWidget* window)
    {
        return dynamic_cast<PendingPlacementFilter*>(
            window->findChild<QObject*>(QString::fromLatin1(kPendingName), Qt::FindDirectChildrenOnly));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        // Every event is passed on (false); the filter only reacts to it.
        if (watched != window_ || (t != QEvent::Show && t != QEvent::Move && t != QEvent::Resize))
            return false;
        WindowBox apply;
        if (pending_.frameArrived(boxOf(window_->frameGeometry()), boxOf(window_->geometry()), &apply)) {
            // It removes itself before resizing and moving, so those calls do not reach it again.
            // It then runs the screen fit that ScreenFitFilter skipped while this placement was
            // not done, and uses deleteLater because it is still inside its own eventFilter.
            window_->removeEventFilter(this);
            window_->resize(apply.width, apply.height);
            window_->move(apply.left, apply.top);
            if (ScreenFitFilter* fit = ScreenFitFilter::of(window_))
                fit->fit();
            deleteLater();
        }
        return false;
    }

private:
    QWidget* window_;
    PendingOuterPlacement pending_;
};

bool ScreenFitFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type t = event->type();
    if (watched != window_ || (t != QEvent::Show && t != QEvent::Move && t != QEvent::Resize))
        return false;
    if (t == QEvent::Show)
        shown_ = true;
    if (!shown_)
        return false;
    // A stored outer box still waiting for the frame is applied first; it fits then.
    if (PendingPlacementFilter* pending = PendingPlacementFilter::of(window_); pending && !pending->pending().done())
        return false;
    fit();
    return false;
}

}  // namespace

void loadPlacement(IniFile& ini, std::string_view section, QWidget* window)
{
    if (!window)
        return;
    const IniSection* s = ini.findSection(section);
    // A section without Left counts as no stored placement; any other missing key falls back to
    // the current frame value.
    if (!s || !s->findParam("Left"))
        return;
    const QRect frame = window->frameGeometry();
    const int32_t left = s->readInteger("Left", frame.x());
    const int32_t top = s->readInteger("Top", frame.y());
    const int32_t width = s->readInteger("Width", frame.width());
    const int32_t height = s->readInteger("Height", frame.height());
    // Drops an earlier pending placement, so a second load replaces it; deleting null does
    // nothing.
    delete PendingPlacementFilter::of(window);
    const FrameMargins margins = marginsAround(boxOf(frame), boxOf(window->geometry()));
    const WindowBox client = clientForOuter(left, top, width, height, margins);
    // For a window, move() places the outer frame.
    window->move(client.left, client.top);
    window->resize(client.width, client.height);
    // Without a frame yet the outer size went in as the client size; the
    // frame, once known, is taken off it.
    if (margins.none())
        new PendingPlacementFilter(window, WindowBox{left, top, width, height});
}

void savePlacement(IniFile& ini, std::string_view section, QWidget* window)
{
    if (!window)
        return;
    const QRect frame = window->frameGeometry();
    // Saves the frame geometry, the same four numbers that loadPlacement reads as an outer box.
    ini.writeInteger(section, "Left", frame.x());
    ini.writeInteger(section, "Top", frame.y());
    ini.writeInteger(section, "Width", frame.width());
    ini.writeInteger(section, "Height", frame.height());
}

void loadFormPlacement(IniFile& ini, QWidget* window)
{
    if (window)
        loadPlacement(ini, toCp1251(window->objectName()), window);
}

void saveFormPlacement(IniFile& ini, QWidget* window)
{
    if (window)
        savePlacement(ini, toCp1251(window->objectName()), window);
}

void keepFormOnScreen(QWidget* window)
{
    if (!window)
        return;
    // For a top-level window, x() and y() are the frame's corner.
    const WindowCorner was{window->x(), window->y()};
    const WindowCorner now = keepCornerOnScreen(was, virtualScreenRect());
    if (now == was)
        return;
    window->move(now.left, now.top);
    // The pending placement would otherwise later apply the stored corner that was just found off
    // screen.
    if (PendingPlacementFilter* pending = PendingPlacementFilter::of(window))
        pending->pending().moveCorner(now.left, now.top);
}

void restoreWindowPlacement(IniFile& ini, QWidget* window)
{
    if (!window)
        return;
    // The on-screen check runs after the load, so it sees the restored corner.
    loadFormPlacement(ini, window);
    keepFormOnScreen(window);
}

void keepWindowInsideScreen(QWidget* window)
{
    // At most one fit filter per window; repeated calls add nothing.
    if (window && !ScreenFitFilter::of(window))
        new ScreenFitFilter(window);
}

void saveWindowPlacement(IniFile& ini, QWidget* window)
{
    if (window)
        saveFormPlacement(ini, window);
}
