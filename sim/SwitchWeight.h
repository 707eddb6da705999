// The acceptance probability of a switch, the same on every platform.
//
// W = 1 / (exp(-(1/K) * gain) + 1) for a payoff gain and 1/K given as
// doubles, with every step (the product, the exponential, the sum and the
// quotient) correctly rounded to a 64-bit mantissa, and W then rounded to a
// double once. The steps are taken in GNU MPFR at 64 bits of precision,
// rounding to nearest, not in the platform's long double, whose mantissa
// and exponential differ between processors and libraries.
#pragma once

double SwitchWeight(double inverseNoise, double gain);

// Gives back what MPFR keeps for the calling thread between calls (constants
// it worked out), so that a thread that derived its counts ends holding
// nothing.
void ReleaseSwitchWeightCache();
