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
    Display* x = nullptr;
    int xConnection = -1;
    // A sleep woke to something on the X connection since the events were
    // last looked at, or there was no sleep since then; and when that was.
    bool xWoke = true;
    bool slept = false;
    int64_t lookedAt = 0;
    bool fullscreen = false;
};

Desktop desktop;

}  // namespace

void openDesktop() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdlWindow(), &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        desktop.x = info.info.x11.display;
        desktop.xConnection = ConnectionNumber(desktop.x);
    }
}

// The PC asks for keys several times a frame (at each edge of the retrace
// bit it polls, and between): SDL's look at the X connection costs more
// than all else of a wait, so it looks when a sleep woke to the connection,
// when events are queued already (read with a reply the picture's put
// waited for), and, while the PC runs without sleeping (catching up), as
// often as another driver's events are looked at.
bool eventsWaiting() {
    return desktop.x == nullptr || desktop.xWoke ||
           (!desktop.slept && clockNow() - desktop.lookedAt >= EVENT_LOOK_NS) ||
           XEventsQueued(desktop.x, QueuedAlready) > 0 ||
           SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}

void pumpEvents() {
    if (!eventsWaiting()) {
        return;
    }
    desktop.xWoke = false;
    desktop.slept = false;
    desktop.lookedAt = clockNow();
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
    const int woke = ppoll(fds, count, limit, nullptr);
    desktop.slept = true;
    if (woke != 0 && desktop.xConnection >= 0 && (fds[count - 1].revents & POLLIN) != 0) {
        desktop.xWoke = true;
    }
}

}  // namespace window
