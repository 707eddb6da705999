// How a job's lattice starts: the items of --init and the lattices they make.
//
//   random       strategy r mod 2 for each site's draw r (the window's start)
//   density:P    strategy 1 where r * 2^-31 < P, for P in [0, 1]
//   droplet:R    1 where (x - L/2)^2 + (y - L/2)^2 <= R^2 (L/2 rounded down)
//   stripe:W     1 where x < W
//   FILE.png     the L x L picture as --image writes it: black 0, white 1
//
// Every start makes the L x L draws of the random start, one per site, so
// the generator is left the same by each; those that need no draw discard
// theirs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Lattice.h"

struct StartSpec {
    enum Kind { Random, Density, Droplet, Stripe, Picture } kind = Random;
    double density = 0.5;   // Density
    long long size = 0;     // Droplet: the radius; Stripe: the width
    std::string text = "random";  // the item as given (for a picture, its path)
};

// Parses one item of --init; throws UsageError when it is none of the above.
StartSpec ParseStart(std::string_view item);

// Whether the start is the window's.
inline bool IsRandomStart(const StartSpec& start) { return start.kind == StartSpec::Random; }

// The core's start rule for `start` on a side-`side` lattice; a pattern is
// made in `pattern` (sized here) when the start needs one. False with
// `error` set when a picture cannot be read or does not fit.
bool PrepareStart(const StartSpec& start, int side, std::vector<std::uint8_t>& pattern, StartRule& rule,
                  std::string& error);

// A picture start as read for one side: the path as given and the FNV-1a
// hash of the pattern it makes.
struct PictureStart {
    std::string text;
    int side = 0;
    std::uint64_t digest = 0;
};

// Every picture among `starts` read for every side in `sides`, pictures
// outermost; throws UsageError when one cannot be read or does not fit.
std::vector<PictureStart> ReadPictureStarts(const std::vector<StartSpec>& starts, const std::vector<int>& sides);
