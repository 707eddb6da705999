// Ranges of real numbers as people type them:
//
//   FIRST:STEP:LAST     FIRST, FIRST + STEP, FIRST + 2 STEP, ... up to LAST
//   FIRST:*RATIO:LAST   FIRST, FIRST RATIO, FIRST RATIO^2, ... up to LAST
//
// FIRST, STEP, RATIO and LAST are decimal numbers. Each value is worked out
// exactly in decimal and only then rounded to the nearest double, so that
// 0.3:0.1:0.6 gives the doubles of 0.3, 0.4, 0.5 and 0.6 and nothing that
// accumulated rounding would make of them. A LAST off the grid ends the range
// at the last value not beyond it. A step of zero, a ratio of 1 (or one that
// is not positive), a FIRST of 0 with a ratio, and a step or ratio leading
// away from LAST are refused, as is a range of more values than asked for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Whether `text` is written as a range (holds a colon).
inline bool IsRange(std::string_view text) { return text.find(':') != std::string_view::npos; }

// Appends the values of the range `text` to `values`. False with `error`
// set (a phrase without the option's name) when `text` is not a range, a
// part is not a finite decimal number, the range is empty in the sense
// above, it holds more than `limit` values, or a value lies outside the
// doubles' range.
bool ExpandRange(std::string_view text, std::size_t limit, std::vector<double>& values, std::string& error);
