// The audio device every front end asks SDL for: the synthesizer's rate and buffer, 16-bit stereo.
// SPDX-License-Identifier: MIT
#pragma once

#include <SDL.h>

#include <cstring>

#include "synth.h"

// The request for SDL_OpenAudio. format: AUDIO_S16MSB, the order the mixer writes, unless the
// callback converts for an output that needs another.
inline SDL_AudioSpec audioRequest(Uint16 format, void (*callback)(void* userdata, Uint8* stream, int len))
{
    SDL_AudioSpec request;
    std::memset(&request, 0, sizeof request);
    request.freq = deviceRate;
    request.format = format;
    request.channels = 2;
    request.samples = deviceBufferFrames;
    request.callback = callback;
    request.userdata = nullptr;
    return request;
}
