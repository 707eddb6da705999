/*
 * Chooses the window's font. It takes Tahoma at FormFontPixels when it is installed or can be
 * registered from a known file. Otherwise it takes the first installed narrow family in which
 * every caption fits, and failing that the system sans, shrunk until the captions fit.
 */
#include "FormFont.h"

#include <QFontDatabase>
#include <QFontMetrics>

namespace {

const QString Tahoma = QStringLiteral("Tahoma");

// Where Debian's fonts-wine puts its Tahoma.
constexpr const char* TahomaFile = "/usr/share/wine/fonts/tahoma.ttf";

// Tried in this order where Tahoma is missing.
constexpr const char* NarrowFamilies[] = {"DejaVu Sans Condensed", "Liberation Sans Narrow",
                                          "Liberation Sans", "Arimo"};

// Both the advance and the ink rectangle must fit, since a glyph can extend past its advance.
bool Fits(const QFont& font, const QStringList& captions, int room)
{
    const QFontMetrics metrics(font);
    for (const QString& caption : captions) {
        if (metrics.horizontalAdvance(caption) > room ||
            metrics.boundingRect(caption).width() > room)
            return false;
    }
    return true;
}

QFont PixelFont(const QString& family, int pixels)
{
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

bool EnsureTahoma()
{
    // Computed once per process; later calls return the cached answer without consulting the font
    // database again.
    static const bool available = [] {
        if (QFontDatabase::hasFamily(Tahoma))
            return true;
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(TahomaFile));
        // addApplicationFont returns -1 when the file cannot be loaded.
        return id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(Tahoma);
    }();
    return available;
}

QFont FormFont(const QStringList& captions, int room)
{
    if (EnsureTahoma())
        return PixelFont(Tahoma, FormFontPixels);
    for (const char* name : NarrowFamilies) {
        const QString family = QString::fromLatin1(name);
        if (!QFontDatabase::hasFamily(family))
            continue;
        QFont font = PixelFont(family, FormFontPixels);
        if (Fits(font, captions, room))
            return font;
    }
    const QString sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    int pixels = FormFontPixels;
    // Shrinks one pixel at a time: if the captions first fit at 9 pixels, 11 and 10 are tried and
    // 9 is returned. The loop stops at 7, which is returned even if the captions still do not fit.
    while (pixels > 7 && !Fits(PixelFont(sans, pixels), captions, room))
        --pixels;
    return PixelFont(sans, pixels);
}
