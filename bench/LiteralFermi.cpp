/*
 * Runs the plain pairwise comparison update on its own lattice and generator. StartLiteralFermi
 * seeds the generator from the game and sets every site. LiteralFermiUpdate picks a site, one of
 * its four neighbours and an acceptance draw. When their strategies differ and the draw is
 * accepted, the site copies the neighbour's strategy. LiteralFermiSweep repeats this L x L times.
 * Each update takes exactly four draws in a fixed order, whatever the lattice holds.
 */
#include "LiteralFermi.h"

#include <cmath>

#include "SwitchWeight.h"

void StartLiteralFermi(LiteralFermi& literal, int side, const GameParameters& game, const StartRule& start,
                       LiteralFermi::Weight weight)
{
    literal.L = side;
    literal.game = game;
    literal.weight = weight;
    literal.sites.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
    SeedRandom(literal.random, game.Seed);
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            const std::int32_t r = NextRandom(literal.random);
            // The random start's strategy; the density and pattern starts override it, but the
            // draw is taken either way, so every start uses one draw a site.
            int s = r % 2;
            if (start.kind == StartKind::Density)
                s = r * static_cast<double>(4.656613e-10f) < start.density ? 1 : 0;
            else if (start.kind == StartKind::Pattern)
                s = start.pattern[x * side + y];
            literal.sites[static_cast<std::size_t>(x * side + y)] = static_cast<std::uint8_t>(s);
        }
    }
}

namespace {

// The payoff of site (x, y) holding `own` against its four neighbours, in
// neighbour order.
double Payoff(const LiteralFermi& literal, int x, int y, int own)
{
    const int L = literal.L;
    // Periodic neighbours; adding L - 1 rather than subtracting 1 keeps the operand of %
    // non-negative at x or y = 0.
    const int around[4][2] = {{(x + 1) % L, y}, {x, (y + 1) % L}, {(x + L - 1) % L, y}, {x, (y + L - 1) % L}};
    double sum = 0.0;
    for (const auto& [nx, ny] : around) {
        const int other = literal.sites[static_cast<std::size_t>(nx * L + ny)];
        // Own 0 earns 0 against 0 and T against 1; own 1 earns S against 0 and 1 against 1.
        sum += own == 0 ? (other == 0 ? 0.0 : literal.game.T) : (other == 0 ? literal.game.S : 1.0);
    }
    return sum;
}

// Whether acceptance draw r takes a change of payoff difference g.
bool Accepts(const LiteralFermi& literal, std::int32_t r, double g)
{
    const double K = literal.game.K;
    if (literal.weight == LiteralFermi::LongDouble) {
        // At K = 0 the weight is its limit: 1 for a gain, 1/2 for a tie, 0 for a loss.
        const long double w = K == 0.0 ? (g > 0.0 ? 1.0L : g == 0.0 ? 0.5L : 0.0L)
                                       : 1.0L / (expl(-static_cast<long double>(1.0 / K) * g) + 1.0L);
        return static_cast<long double>(r) * 0x1p-31L < w;
    }
    if (K == 0.0)
        return g > 0.0 || (g == 0.0 && r < (1 << 30));
    const double w = SwitchWeight(1.0 / K, g);
    return static_cast<double>(r) * 0x1p-31 < w;
}

}  // namespace

void LiteralFermiUpdate(LiteralFermi& literal)
{
    const int L = literal.L;
    const int x = NextRandom(literal.random) % L;
    const int y = NextRandom(literal.random) % L;
    const int n = NextRandom(literal.random) % 4;
    // Drawn before the equality test below, so skipped updates still take their four draws.
    const std::int32_t r = NextRandom(literal.random);
    const int nx = n == 0 ? (x + 1) % L : n == 2 ? (x + L - 1) % L : x;
    const int ny = n == 1 ? (y + 1) % L : n == 3 ? (y + L - 1) % L : y;
    const int a = literal.sites[static_cast<std::size_t>(x * L + y)];
    const int b = literal.sites[static_cast<std::size_t>(nx * L + ny)];
    if (a == b)
        return;
    const double p = Payoff(literal, x, y, a);
    const double q = Payoff(literal, nx, ny, b);
    // The site adopts the neighbour's strategy with weight W of the neighbour's payoff minus its
    // own.
    if (Accepts(literal, r, q - p))
        literal.sites[static_cast<std::size_t>(x * L + y)] = static_cast<std::uint8_t>(b);
}

void LiteralFermiSweep(LiteralFermi& literal)
{
    const long long updates = static_cast<long long>(literal.L) * literal.L;
    for (long long i = 0; i < updates; ++i)
        LiteralFermiUpdate(literal);
}
