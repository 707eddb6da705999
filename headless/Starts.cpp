/*
 * Turns --init items into StartSpec values, and a spec into the core's StartRule for one lattice
 * side. ParseStart checks each item's form and number ranges and throws UsageError through Fail.
 * PrepareStart then runs once per side: random and density starts need only the rule, while
 * droplet, stripe and picture starts fill the caller's `pattern` vector, which the rule points
 * into. That vector must therefore stay unchanged while the rule is in use. ReadPictureStarts runs
 * PrepareStart for every picture and side up front, recording each pattern's hash.
 */
#include "Starts.h"

#include <charconv>
#include <cmath>

#include "Checkpoint.h"
#include "Options.h"
#include "PngFile.h"

namespace {

[[noreturn]] void Fail(const std::string& message) { throw UsageError{message}; }

bool EndsWithPngName(std::string_view name)
{
    // Names shorter than the four characters of ".png" cannot match.
    if (name.size() < 4)
        return false;
    // Only ASCII capitals are folded, so "MAP.PNG" matches as well as "map.png".
    std::string ext(name.substr(name.size() - 4));
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".png";
}

long long ParseSize(std::string_view item, std::string_view text, const char* what)
{
    long long value = 0;
    // from_chars accepts no leading '+' or whitespace, so "droplet:+3" and "droplet: 3" are
    // rejected as not whole numbers.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
        Fail("--init " + std::string(item) + " needs a whole number as its " + what);
    // The int cap keeps a size within int range, so the size squared in PrepareStart fits in a
    // long long.
    if (error == std::errc::result_out_of_range || value > 2147483647)
        Fail("--init " + std::string(item) + ": the " + what + " is out of range");
    // The sign is checked only after the range, so "-99999999999" is reported as out of range, not
    // as negative.
    if (value < 0)
        Fail("--init " + std::string(item) + ": the " + what + " must not be negative");
    return value;
}

}  // namespace

StartSpec ParseStart(std::string_view item)
{
    StartSpec start;
    start.text = std::string(item);
    // Without a colon, `kind` is the whole item and `value` stays empty.
    const std::size_t colon = item.find(':');
    const std::string_view kind = item.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view{} : item.substr(colon + 1);
    // Only the exact word matches: "random:1" is not a random start and fails as unknown.
    if (item == "random") {
        start.kind = StartSpec::Random;
    } else if (colon != std::string_view::npos && kind == "density") {
        start.kind = StartSpec::Density;
        double p = 0.0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), p);
        // from_chars reads "nan", so NaN is rejected here. "inf" parses, then fails the range
        // check below.
        if (value.empty() || error != std::errc{} || end != value.data() + value.size() || std::isnan(p))
            Fail("--init " + std::string(item) + " needs a number from 0 to 1 as its density");
        if (!(p >= 0.0 && p <= 1.0))
            Fail("--init " + std::string(item) + ": the density must be from 0 to 1");
        start.density = p;
    } else if (colon != std::string_view::npos && kind == "droplet") {
        start.kind = StartSpec::Droplet;
        start.size = ParseSize(item, value, "radius");
    } else if (colon != std::string_view::npos && kind == "stripe") {
        start.kind = StartSpec::Stripe;
        start.size = ParseSize(item, value, "width");
    } else if (EndsWithPngName(item)) {
        start.kind = StartSpec::Picture;
    } else {
        Fail("--init has an unknown start '" + std::string(item) +
             "' (random, density:P, droplet:R, stripe:W or a FILE.png)");
    }
    return start;
}

bool PrepareStart(const StartSpec& start, int side, std::vector<std::uint8_t>& pattern, StartRule& rule,
                  std::string& error)
{
    rule = StartRule{};
    if (start.kind == StartSpec::Random)
        return true;
    if (start.kind == StartSpec::Density) {
        rule.kind = StartKind::Density;
        rule.density = start.density;
        return true;
    }
    // Random and density starts return before this point and leave `pattern` as it was.
    const auto sites = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    pattern.assign(sites, 0);
    if (start.kind == StartSpec::Picture) {
        if (!ReadLatticePng(start.text, side, pattern.data(), error))
            return false;
    } else {
        // The centre is rounded down: on side 5 it is 2, and droplet:1 marks (2,2) and its four
        // neighbours, five sites in all. Radius 0 marks the centre alone.
        const long long centre = side / 2;
        const long long r2 = start.size * start.size;
        for (int x = 0; x < side; ++x) {
            for (int y = 0; y < side; ++y) {
                const long long dx = x - centre, dy = y - centre;
                // A stripe's width counts along x, so a width of at least `side` marks every site.
                const bool one = start.kind == StartSpec::Droplet ? dx * dx + dy * dy <= r2 : x < start.size;
                // x is the major index: site (x, y) lies at x * side + y.
                pattern[static_cast<std::size_t>(x) * static_cast<std::size_t>(side) + static_cast<std::size_t>(y)] = one;
            }
        }
    }
    rule.kind = StartKind::Pattern;
    rule.pattern = pattern.data();
    return true;
}

std::vector<PictureStart> ReadPictureStarts(const std::vector<StartSpec>& starts, const std::vector<int>& sides)
{
    std::vector<PictureStart> pictures;
    // One buffer is reused for every picture and side, and each pattern is hashed before the next
    // overwrites it.
    std::vector<std::uint8_t> pattern;
    for (const StartSpec& start : starts) {
        if (start.kind != StartSpec::Picture)
            continue;
        for (const int side : sides) {
            StartRule rule;
            std::string error;
            if (!PrepareStart(start, side, pattern, rule, error))
                Fail("--init: " + error);
            pictures.push_back({start.text, side, Fnv1a(pattern.data(), pattern.size())});
        }
    }
    return pictures;
}
