// A small X11 client for the end-to-end test of the window:
//
//   window_x11_probe colours WINDOW X Y WIDTH HEIGHT
//       prints "black B white W other O", the number of pixels of each kind
//       in that rectangle of the window (window coordinates);
//   window_x11_probe close WINDOW
//       asks the window to close as a window manager's close box does, with
//       a WM_DELETE_WINDOW message.
//
// WINDOW is a window id as xdotool prints it. Exit code 0 on success.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Colours(Display* display, Window window, int x, int y, unsigned width, unsigned height)
{
    XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) {
        std::fprintf(stderr, "window_x11_probe: cannot read the window's pixels\n");
        return 1;
    }
    const unsigned long rgb = image->red_mask | image->green_mask | image->blue_mask;
    long black = 0;
    long white = 0;
    long other = 0;
    for (int row = 0; row < static_cast<int>(height); ++row) {
        for (int col = 0; col < static_cast<int>(width); ++col) {
            const unsigned long pixel = XGetPixel(image, col, row) & rgb;
            if (pixel == 0)
                ++black;
            else if (pixel == rgb)
                ++white;
            else
                ++other;
        }
    }
    XDestroyImage(image);
    std::printf("black %ld white %ld other %ld\n", black, white, other);
    return 0;
}

int Close(Display* display, Window window)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(display, window, False, NoEventMask, &event) == 0) {
        std::fprintf(stderr, "window_x11_probe: cannot send the close message\n");
        return 1;
    }
    XSync(display, False);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    const bool colours = argc == 7 && std::strcmp(argv[1], "colours") == 0;
    const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
    if (!colours && !close) {
        std::fprintf(stderr, "usage: window_x11_probe colours WINDOW X Y WIDTH HEIGHT\n"
                             "       window_x11_probe close WINDOW\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "window_x11_probe: cannot open the display\n");
        return 1;
    }
    const auto window = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
    const int result =
        colours ? Colours(display, window, std::atoi(argv[3]), std::atoi(argv[4]),
                          static_cast<unsigned>(std::atoi(argv[5])),
                          static_cast<unsigned>(std::atoi(argv[6])))
                : Close(display, window);
    XCloseDisplay(display);
    return result;
}
