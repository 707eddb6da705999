/*
 * Works out the logistic weight in one 64-bit MPFR variable, freed before returning; only MPFR's
 * per-thread cache outlives a call. For example, a gain of 0 gives 1 / (1 + 1) = 0.5.
 */
#include "SwitchWeight.h"

#include <mpfr.h>

double SwitchWeight(double inverseNoise, double gain)
{
    mpfr_t w;
    mpfr_init2(w, 64);
    mpfr_set_d(w, inverseNoise, MPFR_RNDN);  // exact: 64 bits hold a double
    mpfr_mul_d(w, w, gain, MPFR_RNDN);
    mpfr_neg(w, w, MPFR_RNDN);
    mpfr_exp(w, w, MPFR_RNDN);
    mpfr_add_ui(w, w, 1, MPFR_RNDN);
    mpfr_ui_div(w, 1, w, MPFR_RNDN);
    const double result = mpfr_get_d(w, MPFR_RNDN);
    mpfr_clear(w);
    return result;
}

void ReleaseSwitchWeightCache() { mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE); }
