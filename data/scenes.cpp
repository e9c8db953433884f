// The scene timeline: which effects run at each song position, and how strong feedback and glow are.
// SPDX-License-Identifier: MIT
#include "visuals.h"

// One row per scene, in order of `start` (strictly rising).
//   feedbackLevel  target of the feedback brightness, hundredths (95 -> 0.95)
//   glowLevel      glow intensity, tenths (11 -> 1.1; 110 -> 11.0, which saturates every layer)
//   glowStep       depth step between the 20 glow layers, hundredths (negative: layers shrink inward)
//   shapeParam     title ring tilt axis (low four bits), ring sphere distance (x 0.0625), chain tilt (x 45 deg)
//   effects        the effects drawn, 0 none
//   start          first song position (8 rows of 5292 audio frames each) at which the row is current
const SceneEntry sceneTable[sceneCount] = {
    // fb glow step shape effects                           start
    { 95,   11,   -2,    0, effectRingSphere,                    0},
    { 99,   11,   -2,   80, effectRingSphere,                    7},
    { 65,   21,  -15,    0, effectTitleRing | effectSpirals,    16},
    { 95,   21,  -15,    0, effectTitleRing | effectSpirals,    20},
    { 95,   11,    1,    0, effectTitleRing | effectChain,      24},
    { 95,   11,    1,    0, effectChain,                        36},
    { 95,   11,    1,    0, effectSpirals | effectChain,        38},
    { 90,   11,    1,    0, effectChain,                        56},
    { 99,   10,   -4,    1, effectChain,                        64},
    { 92,   11,   -2,   33, effectTitleRing | effectRingSphere,  80},
    { 45,   11,   -2,   33, effectTitleRing | effectRingSphere,  96},
    { 80,   11,    1,    0, effectRingSphere | effectSpirals,   98},
    { 90,   11,   -4,   65, effectTitleRing | effectRingSphere, 100},
    { 90,   11,    1,    0, effectRingSphere | effectSpirals,  102},
    { 95,   11,   -4,   65, effectTitleRing | effectRingSphere, 104},
    { 95,   11,    1,    0, effectRingSphere | effectSpirals,  106},
    { 95,   11,   -4,   65, effectTitleRing | effectRingSphere, 108},
    { 95,   11,    1,    0, effectRingSphere | effectSpirals,  110},
    { 95,   11,    1,    0, effectRingSphere,                  112},
    { 95,  110,   -5,  -32, effectRingSphere,                  120},
    { 95,  110,   -5,  -32, 0,                                 132},
};
