// The mixer's double-precision single steps against the processor's own fused single multiply-add.
// SPDX-License-Identifier: MIT
#include "single_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

uint32_t bitsOf(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

float singleOf(uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

bool sameSingle(float x, float y)
{
    return bitsOf(x) == bitsOf(y) || (std::isnan(x) && std::isnan(y));
}

// Any single: zeros, infinities, NaN, subnormals and every binade.
float anySingle(std::mt19937& random)
{
    const uint32_t sign = random() & 0x80000000u, fraction = random() & 0x7fffffu;
    switch (random() % 12) {
    case 0:
        return singleOf(sign);
    case 1:
        return singleOf(sign | 0x7f800000u);
    case 2:
        return std::numeric_limits<float>::quiet_NaN();
    case 3:
    case 4:
        return singleOf(sign | fraction);
    default:
        return singleOf(sign | (1 + random() % 254) << 23 | fraction);
    }
}

}  // namespace

TEST(SingleSteps, FusedFlaggingHalfwayMatchesTheProcessor)
{
    // Half the triples are anything; half put a*b + c a hair beside a midpoint between two
    // singles, so that rounding to double lands on the midpoint: a*b = h(1 - 2^-30) or
    // h(1 + 2^-30), h half a unit in the last place of c, with either sign. c runs from the
    // subnormals (where h is 2^-150 whatever c's size) to 2^99; a and b share h's exponent, so
    // that both stay normal singles.
    std::mt19937 random(2026);
    int hazards = 0, subnormalHazards = 0, flagged = 0;
    const int triples = 1000000;
    for (int n = 0; n < triples; n++) {
        float a, b, c;
        if (n % 2) {
            a = anySingle(random), b = anySingle(random), c = anySingle(random);
        } else {
            const int exponent = int(random() % 249) - 149;
            c = std::ldexp(1.0f + float(random() & 0x7fffffu) * 0x1p-23f, exponent);
            const int half = (exponent > -126 ? exponent : -126) - 24;
            const bool above = random() % 2 != 0;
            a = std::ldexp(above ? 1.0f + 0x1p-10f : 1.0f + 0x1p-15f, half / 2);
            b = std::ldexp(above ? 1.0f - 0x1p-10f + 0x1p-20f : 1.0f - 0x1p-15f, half - half / 2);
            if (random() % 2)
                c = -c;
            if (random() % 2)
                a = -a;
        }
        const float expected = std::fma(a, b, c);
        const bool hazard = !sameSingle(float(double(a) * double(b) + double(c)), expected);
        hazards += hazard;
        subnormalHazards += hazard && std::fabs(c) < 0x1p-126f;
        ASSERT_TRUE(sameSingle(fusedExactly(a, b, c), expected))
            << std::hexfloat << a << " * " << b << " + " << c << " gives " << fusedExactly(a, b, c) << ", not "
            << expected;
        int redo = 0;
        const float quick = fusedFlaggingHalfway(a, b, c, redo);
        if (redo)
            flagged++;
        else
            ASSERT_TRUE(sameSingle(quick, expected)) << std::hexfloat << a << " * " << b << " + " << c;
    }
    // The fixture reaches the case that needs the settlement, among the subnormals too, and the
    // quick route flags it.
    EXPECT_GT(hazards, triples / 10);
    EXPECT_GT(subnormalHazards, 500);
    EXPECT_GE(flagged, hazards);
}
