/*
 * Draws the application icon from one 8 x 8 character grid in three forms: raster pictures, an SVG
 * document, and a QIcon holding a raster at each of AppIconSizes. Every form reads the grid
 * through IsBlack, so editing Pattern changes all of them alike.
 */
#include "AppIcon.h"

#include <QPixmap>

namespace {

constexpr int Sites = 8;

// '#' a site holding 0 (black), '.' a site holding 1 (white); rows from top.
constexpr const char* Pattern[Sites] = {
    "###....#",
    "####....",
    "##......",
    "#....##.",
    "....####",
    "...#####",
    "#...###.",
    "##...#..",
};

constexpr QRgb Black = 0xFF000000;
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Frame = 0xFF808080;

bool IsBlack(int column, int row) { return Pattern[row][column] == '#'; }

}  // namespace

QImage DrawAppIcon(int size)
{
    // size must be a multiple of 8 so that x / cell stays within 0..7; at 16, cell is 2.
    const int cell = size / Sites;
    // The frame: a thirty-second of the size, at least one pixel.
    const int frame = size >= 32 ? size / 32 : 1;
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            // The frame overwrites the outer pixels of the edge sites rather than surrounding
            // them: at 256, frame is 8, so pixels 0..7 and 248..255 on each side are grey.
            const bool inFrame = x < frame || y < frame || x >= size - frame || y >= size - frame;
            line[x] = inFrame ? Frame : IsBlack(x / cell, y / cell) ? Black : White;
        }
    }
    return image;
}

QByteArray AppIconSvg()
{
    // 64 units across, a site 8 x 8, the frame 2 wide as in the pictures.
    QByteArray svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
        "viewBox=\"0 0 64 64\" shape-rendering=\"crispEdges\">\n"
        "  <rect width=\"64\" height=\"64\" fill=\"#ffffff\"/>\n"
        "  <path fill=\"#000000\" d=\"";
    for (int row = 0; row < Sites; ++row) {
        for (int column = 0; column < Sites; ++column) {
            // Column 3, row 2 adds M24 16h8v8h-8z; all black squares share one path drawn over the
            // white background rect.
            if (IsBlack(column, row))
                svg += "M" + QByteArray::number(8 * column) + " " + QByteArray::number(8 * row) +
                       "h8v8h-8z";
        }
    }
    svg +=
        "\"/>\n"
        "  <rect x=\"1\" y=\"1\" width=\"62\" height=\"62\" fill=\"none\" stroke=\"#808080\" "
        "stroke-width=\"2\"/>\n"
        "</svg>\n";
    return svg;
}

QIcon AppIcon()
{
    QIcon icon;
    for (int size : AppIconSizes)
        icon.addPixmap(QPixmap::fromImage(DrawAppIcon(size)));
    return icon;
}
