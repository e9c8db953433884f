// Single-precision products and fused multiply-adds done in double precision, so that no single operation meets a subnormal.
// SPDX-License-Identifier: MIT
//
// Why the results are exactly those of the single operations (round to nearest, ties to even):
//
// 1. Product. Two singles have 24-bit significands, so their product has at most 48 bits and a
//    size between 2^-298 and 2^256: a normal double, exact. Converting it to single rounds once,
//    to the single grid, subnormal and overflow included: that is the single product.
// 2. Fused a*b + c. p = a*b is exact (1); s = p + c is x = a*b + c rounded to double; f = s
//    rounded to single. Every single and every midpoint between two neighbouring singles is a
//    double (a midpoint has 25 significant bits, or is an odd multiple of 2^-150 below 2^-126,
//    or is 2^128 - 2^103 at the overflow edge), and rounding to double never jumps over a double.
//    So x and s lie on the same side of every midpoint unless s is one, and then f, which rounds
//    s, is the single nearest x too; only when s is a midpoint and x is not can f be wrong.
// 3. Detection. d = s - f is exact (s and f are within a factor two of each other, or f is 0 and
//    d = s). s is a midpoint iff d != 0 and f + 2d (the neighbour of f beyond s) is a single; if
//    it is a single it is a double and is computed exactly, so a midpoint is always caught. The
//    computed f + 2d can also land on a single when s is not a midpoint: a harmless extra flag.
// 4. Settlement. Two-sum gives the rounding error of s exactly: x = s + error. With error 0, s is
//    x and f is right. Otherwise x is not a midpoint and lies on the error's side of s, closer to
//    that neighbour; a zero result keeps the sign of x, which is the sign of s.
// 5. A result that is not finite is left to the processor's fused operation (no subnormal there).
// The mixer chooses between these and the processor's own single operations by size only, to
// avoid the slow cases; the choice never changes a bit.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

// The argument above needs every double operation rounded to double, not held wider.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must round to double at each step");

// Hides that a double is a widened single, so that the compiler does not narrow an exact double
// product of two such values back into a single multiplication (GCC and Clang would: the result
// is the same, the assist is not). Scalar loops only: it stops vectorisation.
__attribute__((always_inline)) inline double opaque(double x)
{
#if defined(__GNUC__) && defined(__SSE2__)
    __asm__("" : "+x"(x));
#endif
    return x;
}

// Nonzero and smaller in size than 2^-110 (infinities and NaN are not). Every nonzero factor the
// mixer multiplies a signal or a sum by is a percentage, at least 0.01 > 2^-7 in size (volume, pan,
// the filter's weights), so a product of a value at least 2^-110 in size is at least 2^-117, well
// clear of the smallest normal single, 2^-126: below the threshold a single operation may meet a
// subnormal, above it only a near-cancellation in a sum can make one.
__attribute__((always_inline)) inline bool nearSubnormal(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7fffffffu) - 1u < 0x08800000u - 1u;
}

// a*b + c rounded once to single, for singles a, b and c held in doubles; `redo` is set when the
// result may differ from the fused single operation: the double sum lies exactly halfway between
// two singles (then the second rounding may go the wrong way; s - f is exact, and s was halfway
// iff it is not f and f + 2(s - f), the neighbour beyond s, is itself a single), or the result is
// not finite. Set for every halfway sum, exact or not (common with a pan of 0.5); never wrongly
// clear.
__attribute__((always_inline)) inline float fusedFlaggingHalfway(double a, double b, double c, int& redo)
{
    const double s = a * b + c;
    const float f = float(s);
    const double d = s - double(f);
    const double beyond = double(f) + (d + d);
    redo |= (int(d != 0.0) & int(double(float(beyond)) == beyond)) | int(!(std::fabs(f) <= FLT_MAX));
    return f;
}

// The same, exact in every case, one value at a time.
__attribute__((always_inline)) inline float fusedExactly(double a, double b, double c)
{
    int halfway = 0;
    const float f = fusedFlaggingHalfway(a, b, c, halfway);
    if (!halfway)
        return f;
    if (!(std::fabs(f) <= FLT_MAX))
        return std::fma(float(a), float(b), float(c));  // overflow or not a number: the processor's own
    // The double sum s lies halfway between f and its other neighbour. If s was exact, f is right;
    // if not, the exact sum s + error lies on the side of the error's sign (two-sum, exact).
    const double p = a * b, s = p + c, t = s - p;
    const double error = (p - (s - t)) + (c - t);
    const double neighbour = double(f) + 2.0 * (s - double(f));
    if (error == 0.0 || (error > 0.0) != (neighbour > s))
        return f;
    return std::copysign(float(neighbour), float(s));  // a zero keeps the sign of the sum
}

