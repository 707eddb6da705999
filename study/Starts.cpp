/*
 * Turns an item of an init list into a StartSetup, and a StartSetup into the core's StartRule.
 * ParseStart tries the exact word random, then the prefixes density:, droplet: and stripe: (each
 * only with its colon), then a name ending in .png, and throws ValueError for anything else.
 * PrepareStart leaves pattern untouched for random and density starts. For the others it fills
 * pattern with side x side bytes and points the rule at them, so pattern must stay alive and
 * unresized while the rule is used.
 */
#include "Starts.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Values.h"

namespace {

[[noreturn]] void Fail(const std::string& message) { throw ValueError{message}; }

// Compares the last four characters with ASCII upper case folded, so a.PNG matches; a name of
// exactly .png matches too.
bool EndsWithPngName(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string ext(name.substr(name.size() - 4));
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".png";
}

// Checks in this order: not a number or trailing characters, then above 2^31 - 1 or beyond a long
// long, then negative. So -3 reports a negative radius, and twenty 9s an out-of-range one.
long long ParseSize(std::string_view name, std::string_view item, std::string_view text, const char* what)
{
    const std::string prefix = std::string(name) + " " + std::string(item);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
        Fail(prefix + " needs a whole number as its " + what);
    if (error == std::errc::result_out_of_range || value > 2147483647)
        Fail(prefix + ": the " + what + " is out of range");
    if (value < 0)
        Fail(prefix + ": the " + what + " must not be negative");
    return value;
}

}  // namespace

StartSetup ParseStart(std::string_view name, std::string_view item)
{
    StartSetup start;
    start.text = std::string(item);
    const std::size_t colon = item.find(':');
    const std::string_view kind = item.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view{} : item.substr(colon + 1);
    if (item == "random") {
        start.kind = StartSetup::Random;
    } else if (colon != std::string_view::npos && kind == "density") {
        start.kind = StartSetup::Density;
        double p = 0.0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), p);
        // from_chars reads nan and inf; nan is refused here as no number, and inf by the range
        // test below.
        if (value.empty() || error != std::errc{} || end != value.data() + value.size() || std::isnan(p))
            Fail(std::string(name) + " " + std::string(item) + " needs a number from 0 to 1 as its density");
        if (!(p >= 0.0 && p <= 1.0))
            Fail(std::string(name) + " " + std::string(item) + ": the density must be from 0 to 1");
        start.density = p;
    } else if (colon != std::string_view::npos && kind == "droplet") {
        start.kind = StartSetup::Droplet;
        start.size = ParseSize(name, item, value, "radius");
    } else if (colon != std::string_view::npos && kind == "stripe") {
        start.kind = StartSetup::Stripe;
        start.size = ParseSize(name, item, value, "width");
    } else if (EndsWithPngName(item)) {
        start.kind = StartSetup::Picture;
    } else {
        Fail(std::string(name) + " has an unknown start '" + std::string(item) +
             "' (random, density:P, droplet:R, stripe:W or a FILE.png)");
    }
    return start;
}

void PrepareStart(const StartSetup& start, int side, const std::uint8_t* given, std::vector<std::uint8_t>& pattern,
                  StartRule& rule)
{
    rule = StartRule{};
    if (start.kind == StartSetup::Random)
        return;
    if (start.kind == StartSetup::Density) {
        rule.kind = StartKind::Density;
        rule.density = start.density;
        return;
    }
    const auto sites = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    pattern.assign(sites, 0);
    if (IsGivenStart(start)) {
        assert(given != nullptr);
        std::memcpy(pattern.data(), given, sites);
    } else {
        const long long centre = side / 2;
        // The largest size, 2^31 - 1, squares to under 2^62, so r2 fits a long long.
        const long long r2 = start.size * start.size;
        for (int x = 0; x < side; ++x) {
            for (int y = 0; y < side; ++y) {
                const long long dx = x - centre, dy = y - centre;
                // Example with side 8 and droplet:1: the centre is 4, and the ones are (4,4),
                // (3,4), (5,4), (4,3) and (4,5). A stripe wider than the side fills the lattice;
                // stripe:0 leaves it all 0.
                const bool one = start.kind == StartSetup::Droplet ? dx * dx + dy * dy <= r2 : x < start.size;
                pattern[static_cast<std::size_t>(x) * static_cast<std::size_t>(side) + static_cast<std::size_t>(y)] = one;
            }
        }
    }
    rule.kind = StartKind::Pattern;
    rule.pattern = pattern.data();
}
