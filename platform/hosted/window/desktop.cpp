// What the desktop does to the window: it resizes it, uncovers it, takes
// the keyboard away, asks it to close, makes it fill the screen; and the
// sleep between the PC's moments, which any of these (or a signal) cuts
// short. What this part keeps: the X connection to wait on, and whether
// the window fills the screen.
#include <SDL_syswm.h>
#include <poll.h>
#include <time.h>

#include "platform/hosted/window/parts.h"

namespace window {
namespace {

// Without the X connection to wait on (another video driver), the window's
// events are looked at this often.
constexpr int64_t EVENT_LOOK_NS = 4 * NS_PER_MS;

struct Desktop {
    int xConnection = -1;
    bool fullscreen = false;
};

Desktop desktop;

}  // namespace

void openDesktop() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdlWindow(), &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        desktop.xConnection = ConnectionNumber(info.info.x11.display);
    }
}

void pumpEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1) {
        switch (event.type) {
            case SDL_QUIT:
                closeRequested();
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (runEnded()) {
                    endScreenKey(event.key);
                } else {
                    keyEvent(event.key);
                }
                break;
            case SDL_WINDOWEVENT:
                switch (event.window.event) {
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        windowResized();
                        break;
                    case SDL_WINDOWEVENT_EXPOSED:
                        windowExposed();
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        if (!runEnded()) {
                            releaseAllKeys();
                        }
                        break;
                    default:
                        break;
                }
                break;
            default:
                break;
        }
    }
}

void toggleFullscreen() {
    desktop.fullscreen = !desktop.fullscreen;
    SDL_SetWindowFullscreen(sdlWindow(), desktop.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void sleepUntil(int64_t wake) {
    pollfd fds[2];
    nfds_t count = 0;
    if (wakeDescriptor() >= 0) {
        fds[count++] = pollfd{wakeDescriptor(), POLLIN, 0};
    }
    if (desktop.xConnection >= 0) {
        fds[count++] = pollfd{desktop.xConnection, POLLIN, 0};
    }
    timespec timeout{};
    const timespec* limit = nullptr;
    if (wake >= 0) {
        int64_t left = wake - clockNow();
        if (left < 0) {
            left = 0;
        }
        if (desktop.xConnection < 0 && left > EVENT_LOOK_NS) {
            left = EVENT_LOOK_NS;
        }
        timeout.tv_sec = left / NS_PER_SECOND;
        timeout.tv_nsec = left % NS_PER_SECOND;
        limit = &timeout;
    } else if (desktop.xConnection < 0) {
        timeout.tv_nsec = EVENT_LOOK_NS;
        limit = &timeout;
    }
    ppoll(fds, count, limit, nullptr);
}

}  // namespace window
