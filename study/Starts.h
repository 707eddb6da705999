// How a job's lattice starts: the items of an init list and the lattices
// they make.
//
//   random       strategy r mod 2 for each site's draw r (the window's start)
//   density:P    strategy 1 where r * 2^-31 < P, for P in [0, 1]
//   droplet:R    1 where (x - L/2)^2 + (y - L/2)^2 <= R^2 (L/2 rounded down)
//   stripe:W     1 where x < W
//   FILE.png     an L x L picture: black 0, white 1, read by the face that
//                names the file and handed over as its pixels
//
// Every start makes the L x L draws of the random start, one per site, so
// the generator is left the same by each; those that need no draw discard
// theirs. A start may also be given as strategies directly (Array, named
// "array"), which start like a picture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Lattice.h"

struct StartSetup {
    enum Kind { Random, Density, Droplet, Stripe, Picture, Array } kind = Random;
    double density = 0.5;   // Density
    long long size = 0;     // Droplet: the radius; Stripe: the width
    std::string text = "random";  // the item as given (for a picture, its path)
};

// Parses one item of an init list given under `name`; throws ValueError
// when it is none of the above.
StartSetup ParseStart(std::string_view name, std::string_view item);

// Whether the start is the window's.
inline bool IsRandomStart(const StartSetup& start) { return start.kind == StartSetup::Random; }
// Whether the start is a lattice handed over whole (a picture or an array).
inline bool IsGivenStart(const StartSetup& start)
{
    return start.kind == StartSetup::Picture || start.kind == StartSetup::Array;
}

// The core's start rule for `start` on a side-`side` lattice; a pattern is
// made in `pattern` (sized here) when the start needs one. A given start's
// strategies are `given`: side x side bytes, 0 or 1, x outer.
void PrepareStart(const StartSetup& start, int side, const std::uint8_t* given, std::vector<std::uint8_t>& pattern,
                  StartRule& rule);
