/*
 * Keeps the indexed picture that DrawCell writes into and decides when the widget repaints from
 * it. The dirty cell rectangle is turned into pixels and handed to Qt, either queued or at once,
 * at intervals set from what earlier refreshes cost.
 */
#include "LatticeView.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

LatticeView::LatticeView(QWidget* parent)
    : QWidget(parent), Picture(PicturePixels, PicturePixels, QImage::Format_Indexed8)
{
    // Opaque, so that the view paints all of its area itself; what is not
    // painted yet has the window's own background colour.
    Picture.setColorTable({CellColours[0], CellColours[1], CellColours[2], CellColours[3],
                           palette().color(QPalette::Button).rgb()});
    Picture.fill(Unpainted);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, PicturePixels, PicturePixels);
}

QRect LatticeView::TakeDirty()
{
    if (DirtyLeft > DirtyRight)
        return {};
    // Cells 2..5 across in row 0 give QRect(8, 0, 16, 4).
    const QRect dirty(CellPixels * DirtyLeft, CellPixels * DirtyTop,
                      CellPixels * (DirtyRight - DirtyLeft + 1),
                      CellPixels * (DirtyBottom - DirtyTop + 1));
    // Left 1 above Right 0 is the empty marker that DrawCell tests.
    DirtyLeft = 1;
    DirtyRight = 0;
    return dirty;
}

bool LatticeView::RefreshIfDue()
{
    // LastRefresh is left untouched here, so a change is shown as soon as the gap since the last
    // real refresh has passed.
    if (DirtyLeft > DirtyRight)
        return false;
    if (std::chrono::steady_clock::now() - LastRefresh < RefreshGap)
        return false;
    Refresh();
    return true;
}

void LatticeView::NoteRefreshCost(std::chrono::steady_clock::duration cost)
{
    // A 1 ms refresh gives a 40 ms gap; 0.2 ms gives 8 ms, raised to 16; 5 ms gives 200 ms, cut to
    // 100.
    const std::chrono::steady_clock::duration gap = cost * RefreshCostShare;
    RefreshGap = std::clamp<std::chrono::steady_clock::duration>(gap, FastestRefresh, SlowestRefresh);
}

void LatticeView::Refresh()
{
    const QRect dirty = TakeDirty();
    if (!dirty.isEmpty())
        update(dirty);
    // Stamped even when nothing was dirty, which restarts the gap.
    LastRefresh = std::chrono::steady_clock::now();
}

void LatticeView::ShowNow()
{
    const QRect dirty = TakeDirty();
    if (!dirty.isEmpty())
        repaint(dirty);
    LastRefresh = std::chrono::steady_clock::now();
}

void LatticeView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.drawImage(event->rect(), Picture, event->rect());
}
