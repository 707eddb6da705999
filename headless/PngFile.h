// Pictures of a job's lattice as PNG files (Png.h has the picture itself):
// an image or snapshot written to a file, and a picture start read from
// one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Starts.h"

// Writes the picture of the side x side lattice `strategies` to `fd`;
// false with `error` set.
bool WriteLatticePng(int fd, const std::uint8_t* strategies, int side, std::string& error);

// Reads the side x side picture at `path` into `strategies` (one byte a
// site, x outer): black 0, white 1. False with `error` set, naming the
// file and, for a pixel of another colour, the first in reading order.
bool ReadLatticePng(const std::string& path, int side, std::uint8_t* strategies, std::string& error);

// A picture start as read for one side: the path as given and the FNV-1a
// hash of the lattice it makes.
struct PictureStart {
    std::string text;
    int side = 0;
    std::uint64_t digest = 0;
};

// Every picture among `starts` read for every side in `sides`, pictures
// outermost; throws UsageError when one cannot be read or does not fit.
std::vector<PictureStart> ReadPictureStarts(const std::vector<StartSetup>& starts, const std::vector<int>& sides);
