// Notices when another X11 client destroys the window of a widget (for
// instance `xdotool windowclose`, which calls XDestroyWindow), so that the
// program can end as if the window had been closed instead of running on
// without one.
//
// The watch is a native event filter on the xcb events Qt reads. It calls
// its callback once, at the DestroyNotify of the watched window, and from
// then on drops the X errors about that window: Qt still unmaps it, paints
// into it and destroys it again, and the server answers each with an error
// that says nothing new. On other platforms it sees no xcb events and does
// nothing.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QWidget>

#include <cstdint>
#include <functional>

class X11DestroyWatch : public QAbstractNativeEventFilter {
public:
    explicit X11DestroyWatch(std::function<void()> gone);
    ~X11DestroyWatch() override;

    // Watches the X11 window `widget` has now; nothing when it has none or
    // the platform is not X11.
    void Watch(const QWidget& widget);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    X11DestroyWatch(const X11DestroyWatch&) = delete;
    X11DestroyWatch& operator=(const X11DestroyWatch&) = delete;

private:
    std::function<void()> gone_;
    std::uint32_t window_ = 0;  // 0: none watched
    bool destroyed_ = false;
};
