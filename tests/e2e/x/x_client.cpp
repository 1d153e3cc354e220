// What the window tests need of an X desktop that a bare X server lacks,
// as a small client of its own:
//
//   x_client close WINDOW   asks WINDOW to close as a window manager's close
//                           button does (a WM_DELETE_WINDOW client message)
//   x_client other          opens a second small window, takes the keyboard
//                           focus onto it, prints "ready" and stays until its
//                           standard input closes
//   x_client manager        a window manager of the least kind: it lets
//                           windows map and configure as they ask, and turns
//                           the fullscreen state a window asks for into the
//                           screen's size and back; prints "ready" and stays
//                           until its standard input closes
//
// WINDOW is a number as xdotool prints it. Exit 0, or 1 with a line on
// standard error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int failWith(const char* message) {
    std::fprintf(stderr, "x_client: %s\n", message);
    return 1;
}

void sayReady() {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Handles the server's events until standard input closes; `handle` gets
// each event.
template <typename Handle>
void serveUntilStdinCloses(Display* display, Handle handle) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        XFlush(display);
        if (poll(fds, 2, -1) < 0) {
            return;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0) {
                return;
            }
        }
    }
}

int closeWindow(Display* display, const char* id) {
    char* end = nullptr;
    const Window window = std::strtoul(id, &end, 0);
    if (end == id || *end != '\0') {
        return failWith("not a window number");
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(display, window, False, NoEventMask, &event) == 0) {
        return failWith("the message could not be sent");
    }
    XSync(display, False);
    return 0;
}

int otherWindow(Display* display) {
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 64, 64, 0,
                            BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, "x_client other");
    XSelectInput(display, window, StructureNotifyMask | KeyPressMask | KeyReleaseMask);
    XMapRaised(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) {
            break;
        }
    }
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    sayReady();
    serveUntilStdinCloses(display, [](const XEvent&) {});
    return 0;
}

// The fullscreen state as _NET_WM_STATE messages ask for it: 0 remove,
// 1 add, 2 toggle.
struct Managed {
    Window window = 0;
    bool fullscreen = false;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};

int manager(Display* display) {
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom fullscreenAtom = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(display, False);
    // A client that asks its windows' state on the root window expects to
    // find which states are understood.
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    Atom list[] = {state, fullscreenAtom};
    XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list), 2);
    constexpr int MAX_MANAGED = 16;
    Managed managed[MAX_MANAGED];
    auto find = [&](Window window) -> Managed* {
        for (Managed& m : managed) {
            if (m.window == window) {
                return &m;
            }
        }
        for (Managed& m : managed) {
            if (m.window == 0) {
                m = Managed{};
                m.window = window;
                return &m;
            }
        }
        return nullptr;
    };
    sayReady();
    serveUntilStdinCloses(display, [&](const XEvent& event) {
        switch (event.type) {
            case MapRequest:
                XMapWindow(display, event.xmaprequest.window);
                XSetInputFocus(display, event.xmaprequest.window, RevertToPointerRoot, CurrentTime);
                break;
            case ConfigureRequest: {
                const XConfigureRequestEvent& asked = event.xconfigurerequest;
                XWindowChanges changes{};
                changes.x = asked.x;
                changes.y = asked.y;
                changes.width = asked.width;
                changes.height = asked.height;
                changes.border_width = asked.border_width;
                changes.sibling = asked.above;
                changes.stack_mode = asked.detail;
                XConfigureWindow(display, asked.window, static_cast<unsigned>(asked.value_mask),
                                 &changes);
                break;
            }
            case ClientMessage: {
                const XClientMessageEvent& message = event.xclient;
                if (message.message_type != state ||
                    (static_cast<Atom>(message.data.l[1]) != fullscreenAtom &&
                     static_cast<Atom>(message.data.l[2]) != fullscreenAtom)) {
                    break;
                }
                Managed* m = find(message.window);
                if (m == nullptr) {
                    break;
                }
                const long action = message.data.l[0];
                const bool wanted = action == 2 ? !m->fullscreen : action == 1;
                if (wanted == m->fullscreen) {
                    break;
                }
                if (wanted) {
                    XWindowAttributes now{};
                    XGetWindowAttributes(display, m->window, &now);
                    m->x = now.x;
                    m->y = now.y;
                    m->width = static_cast<unsigned>(now.width);
                    m->height = static_cast<unsigned>(now.height);
                    XMoveResizeWindow(display, m->window, 0, 0,
                                      static_cast<unsigned>(DisplayWidth(display, screen)),
                                      static_cast<unsigned>(DisplayHeight(display, screen)));
                    XChangeProperty(display, m->window, state, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&fullscreenAtom), 1);
                } else {
                    XMoveResizeWindow(display, m->window, m->x, m->y, m->width, m->height);
                    XChangeProperty(display, m->window, state, XA_ATOM, 32, PropModeReplace,
                                    nullptr, 0);
                }
                m->fullscreen = wanted;
                break;
            }
            default:
                break;
        }
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return failWith("usage: x_client close WINDOW | other | manager");
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return failWith("cannot open the display");
    }
    int code = 1;
    if (std::strcmp(argv[1], "close") == 0 && argc == 3) {
        code = closeWindow(display, argv[2]);
    } else if (std::strcmp(argv[1], "other") == 0 && argc == 2) {
        code = otherWindow(display);
    } else if (std::strcmp(argv[1], "manager") == 0 && argc == 2) {
        code = manager(display);
    } else {
        code = failWith("usage: x_client close WINDOW | other | manager");
    }
    XCloseDisplay(display);
    return code;
}
