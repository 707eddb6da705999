// The lattice view: the visible 200 x 200 corner of the lattice, one site as
// a 4 x 4 square coloured by its strategy.
//
// DrawCell writes the square straight into an 800 x 800 picture that the view
// keeps, and notes the changed area; the screen is brought up to date by
// Refresh (queued) or ShowNow (at once), so painting a site costs no more than
// writing its 16 pixels. The picture holds one byte a pixel, an index into
// the palette's colours: at a quarter of the size of a 32-bit picture it stays
// in the processor's cache beside the simulation's own arrays, so painting in
// the middle of a sweep stays cheap. paintEvent shows the kept picture, so
// the lattice survives the window being covered, restored or enlarged.
// Pixels never painted hold the window's background colour, so before the
// first Start the area shows only the background.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>
#include <chrono>
#include <cstdint>

#include "Lattice.h"

// The platform colour value the palette is written in: 0x00BBGGRR.
using TColor = std::uint32_t;

constexpr TColor Palette[4] = {0x000000, 0xFFFFFF, 0x880000, 0x00FFFF};

constexpr QRgb ToRgb(TColor colour)
{
    return qRgb(static_cast<int>(colour & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                static_cast<int>(colour >> 16 & 0xFF));
}

constexpr int CellPixels = 4;
constexpr int PicturePixels = ViewSize * CellPixels;  // 800

class LatticeView : public QWidget {
public:
    explicit LatticeView(QWidget* parent);

    // Paints site (x, y), 0 <= x, y < ViewSize, in the colour of
    // Palette[strategy]; the screen follows at the next refresh.
    void DrawCell(int x, int y, int strategy)
    {
        const auto index = static_cast<uchar>(strategy);  // Palette index = colour table index
        uchar* const bits = Picture.bits();
        const qsizetype stride = Picture.bytesPerLine();
        for (int row = 0; row < CellPixels; ++row) {
            uchar* pixel = bits + (CellPixels * y + row) * stride + CellPixels * x;
            pixel[0] = index;
            pixel[1] = index;
            pixel[2] = index;
            pixel[3] = index;
        }
        if (DirtyLeft > DirtyRight) {
            DirtyLeft = DirtyRight = x;
            DirtyTop = DirtyBottom = y;
            return;
        }
        if (x < DirtyLeft) DirtyLeft = x;
        if (x > DirtyRight) DirtyRight = x;
        if (y < DirtyTop) DirtyTop = y;
        if (y > DirtyBottom) DirtyBottom = y;
    }

    // Asks for a repaint of what changed since the last refresh, if the last
    // refresh is at least RefreshGap old; returns whether it asked. The
    // repaint happens when events are next processed.
    bool RefreshIfDue();
    // Takes the time that processing the events of a refresh took and spaces
    // the next refreshes so that keeping the screen up to date costs the run
    // a few per cent at most: at display rate where showing the picture is
    // cheap, down to ten times a second where it is dear.
    void NoteRefreshCost(std::chrono::steady_clock::duration cost);
    // Asks for a repaint of what changed, whatever the time.
    void Refresh();
    // Repaints what changed at once, without processing events.
    void ShowNow();

    const QImage& Pixels() const { return Picture; }

    static constexpr std::chrono::milliseconds FastestRefresh{16};
    static constexpr std::chrono::milliseconds SlowestRefresh{100};
    static constexpr int RefreshCostShare = 40;  // a refresh costs 1/40 of its gap at most

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr QRgb CellColours[4] = {ToRgb(Palette[0]), ToRgb(Palette[1]),
                                            ToRgb(Palette[2]), ToRgb(Palette[3])};
    static constexpr int Unpainted = 4;  // colour table index of the background

    // The changed area in pixels, and marks it clean; empty when nothing changed.
    QRect TakeDirty();

    QImage Picture;
    // Changed cells since the last refresh, inclusive; empty while Left > Right.
    int DirtyLeft = 1;
    int DirtyRight = 0;
    int DirtyTop = 0;
    int DirtyBottom = 0;
    std::chrono::steady_clock::time_point LastRefresh{};
    std::chrono::steady_clock::duration RefreshGap = FastestRefresh;
};
