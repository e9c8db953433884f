// ALSA's own messages kept off the terminal: its error handler replaced before SDL loads it.
// SPDX-License-Identifier: MIT
#include "quiet_alsa.h"

#include <dlfcn.h>

namespace {

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void quietAlsa()
{
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto setHandler = alsa ? reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler")) : nullptr;
    if (setHandler)
        setHandler(ignoreAlsaMessage);
}
