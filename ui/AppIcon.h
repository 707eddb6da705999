// The program's icon: a patch of 8 x 8 lattice sites in black and white,
// domains of the two strategies meeting along ragged borders, in a thin grey
// frame. The window carries it, and the icon files installed for the
// desktop are drawn from the same pattern.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

// Sizes of the square pictures in AppIcon(); each is a multiple of the 8
// sites, so every site is a whole number of pixels.
constexpr int AppIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The icon drawn at `size` x `size` pixels; `size` a multiple of 8.
QImage DrawAppIcon(int size);

// The same icon as a scalable SVG document.
QByteArray AppIconSvg();

// The icon with a picture at each of AppIconSizes.
QIcon AppIcon();
