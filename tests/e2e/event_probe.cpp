// Test aid: an LD_PRELOAD shim that reports on stderr the input events the demo takes and that its loop went on after them.
// SPDX-License-Identifier: MIT
//
// "probe event NAME" when SDL_PollEvent hands the demo mouse motion, a key release or a close
// request; "probe after NAME" once the demo has drained its events and come back to poll again,
// so that the event has been handled and the loop has passed its end test since.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>

namespace {

const char* watchedName(int type)
{
    switch (type) {
    case SDL_MOUSEMOTION:
        return "motion";
    case SDL_KEYUP:
        return "keyup";
    case SDL_QUIT:
        return "quit";
    default:
        return nullptr;
    }
}

const char* pending = nullptr;  // the last watched event taken
bool drained = false;           // a poll found no event since it was taken

}  // namespace

extern "C" int SDL_PollEvent(SDL_Event* event)
{
    static auto real = reinterpret_cast<int (*)(SDL_Event*)>(dlsym(RTLD_NEXT, "SDL_PollEvent"));
    if (pending && drained) {
        std::fprintf(stderr, "probe after %s\n", pending);
        pending = nullptr;
    }
    const int result = real(event);
    const char* name = result > 0 && event ? watchedName(event->type) : nullptr;
    if (name) {
        std::fprintf(stderr, "probe event %s\n", name);
        pending = name;
        drained = false;
    } else if (result <= 0) {
        drained = pending != nullptr;
    }
    return result;
}
