// Writes the program's icon files for the desktop into a directory:
// hicolor/SIZExSIZE/apps/NAME.png for every size of AppIconSizes and
// hicolor/scalable/apps/NAME.svg, the tree that is installed under
// share/icons.
//
// usage: make_icon DIRECTORY NAME

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

#include "AppIcon.h"

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icon DIRECTORY NAME\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/hicolor/");
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int size : AppIconSizes) {
        const QString folder = root + QStringLiteral("%1x%1/apps").arg(size);
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(folder) || !DrawAppIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    const QString folder = root + QStringLiteral("scalable/apps");
    QFile svg(folder + QLatin1Char('/') + name + QStringLiteral(".svg"));
    if (!QDir().mkpath(folder) || !svg.open(QIODevice::WriteOnly) ||
        svg.write(AppIconSvg()) < 0 || !svg.flush()) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    return 0;
}
