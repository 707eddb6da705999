// A small X11 client for the end-to-end test of the window:
//
//   window_x11_probe colours WINDOW X Y WIDTH HEIGHT
//       prints "black B white W other O", the number of pixels of each kind
//       in that rectangle of the window (window coordinates);
//   window_x11_probe close WINDOW
//       asks the window to close as a window manager's close box does, with
//       a WM_DELETE_WINDOW message;
//   window_x11_probe save WINDOW FILE.png
//       saves the window's pixels as a PNG;
//   window_x11_probe caption-gaps WINDOW REFX REFY X Y WIDTH HEIGHT
//       prints "frame L R clear L R" for the button of that size at (X, Y):
//       the frame is as wide as the columns at the edges of the reference
//       button at (REFX, REFY) that differ from its plain background column
//       (the most common one), and clear counts the plain background columns
//       next to the frame, inside, on each side; 0 means the caption touches
//       or covers the frame;
//   window_x11_probe icon WINDOW
//       prints the sizes of the pictures in the window's _NET_WM_ICON and
//       how many of their pixels are black, white and other.
//
// WINDOW is a window id as xdotool prints it. Exit code 0 on success.

// Qt first: Xlib's macros (Status, CursorShape, ...) clash with its names.
#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

using Column = std::vector<unsigned long>;

// The pixels of one column of a rectangle, top to bottom.
std::vector<Column> Columns(XImage* image, unsigned long mask)
{
    std::vector<Column> columns(static_cast<std::size_t>(image->width));
    for (int col = 0; col < image->width; ++col)
        for (int row = 0; row < image->height; ++row)
            columns[static_cast<std::size_t>(col)].push_back(XGetPixel(image, col, row) & mask);
    return columns;
}

int CaptionGaps(Display* display, Window window, int refX, int refY, int x, int y, unsigned width,
                unsigned height)
{
    XImage* ref = XGetImage(display, window, refX, refY, width, height, AllPlanes, ZPixmap);
    XImage* button = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (ref == nullptr || button == nullptr) {
        std::fprintf(stderr, "window_x11_probe: cannot read the window's pixels\n");
        return 1;
    }
    const unsigned long mask = ref->red_mask | ref->green_mask | ref->blue_mask;
    const std::vector<Column> refColumns = Columns(ref, mask);
    const std::vector<Column> columns = Columns(button, mask);
    XDestroyImage(ref);
    XDestroyImage(button);

    std::map<Column, int> counts;
    for (const Column& c : refColumns)
        ++counts[c];
    const Column* plain = nullptr;
    int most = 0;
    for (const auto& [c, n] : counts) {
        if (n > most) {
            most = n;
            plain = &c;
        }
    }
    const int n = static_cast<int>(width);
    int frameLeft = 0;
    while (frameLeft < n && refColumns[static_cast<std::size_t>(frameLeft)] != *plain)
        ++frameLeft;
    int frameRight = 0;
    while (frameRight < n && refColumns[static_cast<std::size_t>(n - 1 - frameRight)] != *plain)
        ++frameRight;
    int clearLeft = 0;
    while (frameLeft + clearLeft < n &&
           columns[static_cast<std::size_t>(frameLeft + clearLeft)] == *plain)
        ++clearLeft;
    int clearRight = 0;
    while (frameRight + clearRight < n &&
           columns[static_cast<std::size_t>(n - 1 - frameRight - clearRight)] == *plain)
        ++clearRight;
    std::printf("frame %d %d clear %d %d\n", frameLeft, frameRight, clearLeft, clearRight);
    return 0;
}

int Save(Display* display, Window window, const char* file)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        std::fprintf(stderr, "window_x11_probe: no such window\n");
        return 1;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        std::fprintf(stderr, "window_x11_probe: cannot read the window's pixels\n");
        return 1;
    }
    QImage picture(image->width, image->height, QImage::Format_RGB32);
    const auto shift = [](unsigned long mask) {
        int s = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    const int red = shift(image->red_mask);
    const int green = shift(image->green_mask);
    const int blue = shift(image->blue_mask);
    for (int row = 0; row < image->height; ++row) {
        for (int col = 0; col < image->width; ++col) {
            const unsigned long pixel = XGetPixel(image, col, row);
            picture.setPixel(col, row,
                             qRgb(static_cast<int>((pixel & image->red_mask) >> red),
                                  static_cast<int>((pixel & image->green_mask) >> green),
                                  static_cast<int>((pixel & image->blue_mask) >> blue)));
        }
    }
    XDestroyImage(image);
    if (!picture.save(QString::fromLocal8Bit(file), "PNG")) {
        std::fprintf(stderr, "window_x11_probe: cannot write %s\n", file);
        return 1;
    }
    return 0;
}

int Icon(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display, window, icon, 0, 1L << 22, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) != Success ||
        data == nullptr || format != 32) {
        std::fprintf(stderr, "window_x11_probe: the window has no _NET_WM_ICON\n");
        if (data != nullptr)
            XFree(data);
        return 1;
    }
    // Format 32 comes as longs: width, height, then width x height ARGB values.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    unsigned long i = 0;
    while (i + 2 <= count) {
        const unsigned long w = values[i];
        const unsigned long h = values[i + 1];
        i += 2;
        if (w * h > count - i)
            break;
        long black = 0;
        long white = 0;
        long other = 0;
        for (unsigned long p = 0; p < w * h; ++p) {
            const unsigned long argb = values[i + p] & 0xFFFFFFFFul;
            if (argb == 0xFF000000ul)
                ++black;
            else if (argb == 0xFFFFFFFFul)
                ++white;
            else
                ++other;
        }
        std::printf("%lux%lu black %ld white %ld other %ld\n", w, h, black, white, other);
        i += w * h;
    }
    XFree(data);
    return 0;
}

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
    const char* command = argc >= 3 ? argv[1] : "";
    const bool colours = argc == 7 && std::strcmp(command, "colours") == 0;
    const bool close = argc == 3 && std::strcmp(command, "close") == 0;
    const bool save = argc == 4 && std::strcmp(command, "save") == 0;
    const bool gaps = argc == 9 && std::strcmp(command, "caption-gaps") == 0;
    const bool icon = argc == 3 && std::strcmp(command, "icon") == 0;
    if (!colours && !close && !save && !gaps && !icon) {
        std::fprintf(stderr, "usage: window_x11_probe colours WINDOW X Y WIDTH HEIGHT\n"
                             "       window_x11_probe close WINDOW\n"
                             "       window_x11_probe save WINDOW FILE.png\n"
                             "       window_x11_probe caption-gaps WINDOW REFX REFY X Y WIDTH HEIGHT\n"
                             "       window_x11_probe icon WINDOW\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "window_x11_probe: cannot open the display\n");
        return 1;
    }
    const auto window = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
    const auto number = [&](int i) { return std::atoi(argv[i]); };
    const auto extent = [&](int i) { return static_cast<unsigned>(std::atoi(argv[i])); };
    int result = 0;
    if (colours)
        result = Colours(display, window, number(3), number(4), extent(5), extent(6));
    else if (close)
        result = Close(display, window);
    else if (save)
        result = Save(display, window, argv[3]);
    else if (gaps)
        result = CaptionGaps(display, window, number(3), number(4), number(5), number(6),
                             extent(7), extent(8));
    else
        result = Icon(display, window);
    XCloseDisplay(display);
    return result;
}
