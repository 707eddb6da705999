/*
 * Derives the pairwise comparison rule's payoffs, noise and acceptance counts from the game.
 * Payoff must be filled before the counts, since FermiPayoff reads it.
 */
#include "FermiRule.h"

#include <limits>

#include "SwitchWeight.h"

double FermiPayoff(const FermiRule& rule, int own, int neighbours)
{
    double sum = 0.0;
    for (int k = 0; k < 4; ++k)
        sum += rule.Payoff[own][neighbours >> k & 1];
    return sum;
}

void DeriveFermiRule(FermiRule& rule, const GameParameters& game)
{
    rule.Payoff[0][0] = 0.0;  // P
    rule.Payoff[0][1] = game.T;
    rule.Payoff[1][0] = game.S;
    rule.Payoff[1][1] = 1.0;  // R
    rule.ZeroNoise = game.K == 0.0;
    rule.InverseNoise = rule.ZeroNoise ? std::numeric_limits<double>::infinity() : 1.0 / game.K;
    for (int site = 0; site < FermiSiteKinds; ++site) {
        const int own = site >> 4;
        const double p = FermiPayoff(rule, own, site & 15);
        for (int neighbour = 0; neighbour < FermiNeighbourKinds; ++neighbour) {
            const double q = FermiPayoff(rule, 1 - own, neighbour);
            rule.Count[site][neighbour] = AcceptCountFor(rule.InverseNoise, rule.ZeroNoise, q - p);
        }
    }
    ReleaseSwitchWeightCache();
}
