/*
 * Turns a typed range into doubles, working in exact decimals until the last moment. ExpandRange
 * splits the text at its two colons, parses each part with ParseDecimal into an integer times a
 * power of ten, checks that each part alone is a finite double, and passes the three to
 * ExpandSteps or ExpandRatios. Both build every value exactly with GMP integers and round it once
 * through NearestDouble, which divides with MPFR and then narrows the result to the doubles'
 * exponent range. Compare orders two decimals exactly. When an expansion fails, whatever it
 * appended is removed again.
 */
#include "Ranges.h"

#include <gmpxx.h>
#include <mpfr.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// A decimal number: digits x 10^exponent, exactly.
struct Decimal {
    // Signed: the text's sign lives here, so "-0" parses to the same zero as "0".
    mpz_class digits;
    long exponent = 0;
};

// Exponents beyond this put any number with a digit other than 0 outside
// the doubles' range, whatever digits were typed before them.
constexpr long ExponentCap = 100000000;

// [+|-]digits[.digits][(e|E)[+|-]digits], at least one digit before the
// exponent: the numbers the runner's options take.
bool ParseDecimal(std::string_view text, Decimal& out)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::string digits;
    // Counts the digits typed after the point: "12.50e1" gives digits "1250", fraction 2 and
    // exponent 1, so 1250 x 10^-1.
    long fraction = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            fraction += point;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // "", "+" and "." are refused; "5." and ".5" are accepted.
    if (digits.empty())
        return false;
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        const std::size_t first = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            exponent = std::min(exponent * 10 + (text[i] - '0'), ExponentCap);
        if (i == first)
            return false;
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != text.size())
        return false;
    out.digits.set_str(digits, 10);
    if (negative)
        out.digits = -out.digits;
    // Every zero gets exponent 0, so "0e9" and "0.00" scale and compare alike.
    out.exponent = out.digits == 0 ? 0 : exponent - fraction;
    return true;
}

mpz_class PowerOfTen(unsigned long n)
{
    mpz_class power;
    mpz_ui_pow_ui(power.get_mpz_t(), 10, n);
    return power;
}

// The double nearest to digits x 10^exponent, ties to even, subnormals
// included; false when it lies beyond the largest double or rounds to 0
// while not 0.
bool NearestDouble(const mpz_class& digits, long exponent, double& out)
{
    if (digits == 0) {
        out = 0.0;
        return true;
    }
    // Spares building a power of ten with a hundred million digits.
    if (std::labs(exponent) >= ExponentCap)
        return false;
    // The value as the exact fraction num / den.
    mpz_class num = digits;
    mpz_class den = 1;
    const mpz_class power = PowerOfTen(static_cast<unsigned long>(std::labs(exponent)));
    if (exponent >= 0)
        num *= power;
    else
        den = power;
    // Enough bits for each integer to be held exactly, and never below MPFR's minimum precision.
    const auto exactBits = [](const mpz_class& z) {
        return std::max<mpfr_prec_t>(static_cast<mpfr_prec_t>(mpz_sizeinbase(z.get_mpz_t(), 2)), MPFR_PREC_MIN);
    };
    mpfr_t x, y, q;
    mpfr_init2(x, exactBits(num));
    mpfr_init2(y, exactBits(den));
    mpfr_init2(q, 53);
    mpfr_set_z(x, num.get_mpz_t(), MPFR_RNDN);  // exact at these precisions
    mpfr_set_z(y, den.get_mpz_t(), MPFR_RNDN);
    // One correctly rounded division to 53 bits; the sign of inexact records which way it rounded,
    // so that the narrowing below does not round a second time in the wrong direction.
    int inexact = mpfr_div(q, x, y, MPFR_RNDN);
    // Then into the doubles' exponent range, the rounding of subnormals
    // taking the first rounding's direction into account.
    const mpfr_exp_t emin = mpfr_get_emin();
    const mpfr_exp_t emax = mpfr_get_emax();
    // In MPFR's convention, where a significand lies in [0.5, 1), these bounds match a double's:
    // the smallest subnormal 2^-1074 and the largest finite value below 2^1024. The range is a
    // global MPFR setting, so it is put back afterwards.
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    inexact = mpfr_check_range(q, inexact, MPFR_RNDN);
    mpfr_subnormalize(q, inexact, MPFR_RNDN);
    out = mpfr_get_d(q, MPFR_RNDN);
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    mpfr_clears(x, y, q, static_cast<mpfr_ptr>(nullptr));
    // Infinity means the value lies beyond the largest double; 0 from non-zero digits means it
    // underflowed.
    return std::isfinite(out) && out != 0.0;
}

// Compares a x 10^ea with b x 10^eb exactly.
int Compare(const mpz_class& a, long ea, const mpz_class& b, long eb)
{
    // The same exponent compares digits directly; differing signs, or a zero, settle the order by
    // sign alone.
    if (ea == eb || sgn(a) != sgn(b) || a == 0)
        return ea == eb ? cmp(a, b) : (sgn(a) > sgn(b)) - (sgn(a) < sgn(b));
    // Otherwise both sides are scaled to the lower exponent: 5 x 10^-1 against 1 x 10^0 compares 5
    // with 10.
    const long low = std::min(ea, eb);
    return cmp(a * PowerOfTen(static_cast<unsigned long>(ea - low)),
               b * PowerOfTen(static_cast<unsigned long>(eb - low)));
}

std::string TooMany(std::size_t limit) { return "holds more than " + std::to_string(limit) + " values"; }

bool Add(const mpz_class& digits, long exponent, std::vector<double>& values, std::string& error)
{
    double value = 0.0;
    if (!NearestDouble(digits, exponent, value)) {
        error = "reaches a value outside the range of doubles";
        return false;
    }
    values.push_back(value);
    return true;
}

bool ExpandSteps(const Decimal& first, const Decimal& step, const Decimal& last, std::size_t limit,
                 std::vector<double>& values, std::string& error)
{
    if (step.digits == 0) {
        error = "has a step of 0";
        return false;
    }
    // All three as integers times 10^low.
    const long low = std::min({first.exponent, step.exponent, last.exponent});
    const auto scaled = [low](const Decimal& d) {
        return mpz_class(d.digits * PowerOfTen(static_cast<unsigned long>(d.exponent - low)));
    };
    const mpz_class from = scaled(first);
    const mpz_class by = scaled(step);
    const mpz_class span = scaled(last) - from;
    // A span of 0 gives the single value FIRST, whatever the step's sign.
    if (span != 0 && sgn(span) != sgn(by)) {
        error = "has a step leading away from its last value";
        return false;
    }
    // Continuing the example, 10 / 3 is 3, so the count is 4: 0, 0.3, 0.6 and 0.9, stopping short
    // of an off-grid LAST.
    const mpz_class count = mpz_class(span / by) + 1;  // both of one sign: truncation is floor
    // Checked before get_ui, so n is known to fit in an unsigned long.
    if (count > static_cast<unsigned long>(limit)) {
        error = TooMany(limit);
        return false;
    }
    const unsigned long n = count.get_ui();
    for (unsigned long i = 0; i < n; ++i)
        if (!Add(from + by * i, low, values, error))
            return false;
    return true;
}

bool ExpandRatios(const Decimal& first, const Decimal& ratio, const Decimal& last, std::size_t limit,
                  std::vector<double>& values, std::string& error)
{
    const mpz_class one = 1;
    // Compare is exact, so "1.0" and "10e-1" are refused as a ratio of 1.
    if (ratio.digits <= 0 || Compare(ratio.digits, ratio.exponent, one, 0) == 0) {
        error = "needs a ratio greater than 0 and other than 1";
        return false;
    }
    if (first.digits == 0) {
        error = "cannot grow from 0 by a ratio";
        return false;
    }
    const bool grows = Compare(ratio.digits, ratio.exponent, one, 0) > 0;
    // For example, -1:*2:-8 grows in magnitude but descends: -1, -2, -4, -8.
    const int direction = (sgn(first.digits) > 0) == grows ? 1 : -1;  // 1 ascending
    const int toLast = Compare(last.digits, last.exponent, first.digits, first.exponent);
    if (toLast != 0 && toLast != direction) {
        error = "has a ratio leading away from its last value";
        return false;
    }
    // A range far too long is refused before it is worked out exactly.
    const double f = std::abs(first.digits.get_d()) * std::pow(10.0, static_cast<double>(first.exponent));
    const double l = std::abs(last.digits.get_d()) * std::pow(10.0, static_cast<double>(last.exponent));
    const double r = ratio.digits.get_d() * std::pow(10.0, static_cast<double>(ratio.exponent));
    // For example, 1:*0.5:0 halves forever towards 0 and never reaches it, so the limit would
    // always be hit.
    if (toLast != 0 && sgn(first.digits) != sgn(last.digits)) {
        error = TooMany(limit);  // it never reaches 0, nor the other side of it
        return false;
    }
    if (toLast != 0 && std::isfinite(f) && std::isfinite(l) && std::isfinite(r) && f > 0.0 && l > 0.0) {
        // The number of ratio steps from f to l, for example 30 for 1:*10:1e30. The extra 2 leaves
        // room for rounding in the logarithms; the exact loop below still applies the precise
        // limit.
        const double estimate = std::log(l / f) / std::log(r);
        if (estimate > static_cast<double>(limit) + 2.0) {
            error = TooMany(limit);
            return false;
        }
    }
    mpz_class digits = first.digits;
    long exponent = first.exponent;
    for (std::size_t i = 0;; ++i) {
        // The loop stops at the first value beyond LAST in the range's direction, so a value equal
        // to LAST is included.
        if (Compare(digits, exponent, last.digits, last.exponent) == direction)
            return true;
        // Checked before adding, so at most limit values are appended.
        if (i == limit) {
            error = TooMany(limit);
            return false;
        }
        if (!Add(digits, exponent, values, error))
            return false;
        // The digits grow exactly, by ratio.digits' size at each step.
        digits *= ratio.digits;
        exponent += ratio.exponent;
    }
}

}  // namespace

bool ExpandRange(std::string_view text, std::size_t limit, std::vector<double>& values, std::string& error)
{
    const std::size_t a = text.find(':');
    const std::size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
    // Exactly two colons are required.
    if (b == std::string_view::npos || text.find(':', b + 1) != std::string_view::npos) {
        error = "needs FIRST:STEP:LAST or FIRST:*RATIO:LAST";
        return false;
    }
    const std::string_view first = text.substr(0, a);
    std::string_view step = text.substr(a + 1, b - a - 1);
    const std::string_view last = text.substr(b + 1);
    // A star marks a ratio; a star in FIRST or LAST fails the parse.
    const bool ratio = step.starts_with('*');
    if (ratio)
        step.remove_prefix(1);
    Decimal parts[3];
    const std::string_view texts[3] = {first, step, last};
    for (int k = 0; k < 3; ++k) {
        const std::string_view part = texts[k];
        if (!ParseDecimal(part, parts[k])) {
            error = std::string(part);
            error.insert(0, 1, '\'');
            error += "' is not a number";
            return false;
        }
        // Each part is itself a finite double, as any single value must be.
        double value = 0.0;
        // Each part must be a finite double on its own, so a step of 1e400 is refused even when a
        // single value would not need it.
        if (parts[k].digits != 0 && !NearestDouble(parts[k].digits, parts[k].exponent, value)) {
            error = std::string(part) + " is out of range";
            return false;
        }
    }
    const std::size_t before = values.size();
    const bool expanded = ratio ? ExpandRatios(parts[0], parts[1], parts[2], limit, values, error)
                                : ExpandSteps(parts[0], parts[1], parts[2], limit, values, error);
    // Drops any values appended by a failed expansion, leaving `values` as it was.
    if (!expanded)
        values.resize(before);
    return expanded;
}
