// The font of the window and its buttons.
//
// Tahoma at 11 pixels where the machine has it, either installed for all
// programs or as the file that Debian's fonts-wine ships, which is registered
// for this program. Where Tahoma is missing, the first of a few narrow sans
// families in which every caption fits its button; failing all, the default
// sans at the largest size below 11 pixels at which they fit.
#pragma once

#include <QFont>
#include <QStringList>

constexpr int FormFontPixels = 11;

// Registers the Tahoma of fonts-wine when no Tahoma is installed; returns
// whether a Tahoma is there now.
bool EnsureTahoma();

// The font for captions that must fit within `room` pixels of width each.
QFont FormFont(const QStringList& captions, int room);
