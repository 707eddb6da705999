/*
 * Finds the DestroyNotify of the watched window among Qt's xcb events, calls the callback once,
 * then drops X errors about that window. Watch arms it again after each show.
 */
#include "X11DestroyWatch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <utility>

X11DestroyWatch::X11DestroyWatch(std::function<void()> gone) : gone_(std::move(gone))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11DestroyWatch::~X11DestroyWatch()
{
    // The application may already be gone when this is destroyed.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void X11DestroyWatch::Watch(const QWidget& widget)
{
    const QWindow* window = widget.windowHandle();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || window == nullptr)
        return;
    // X11 window ids are 32-bit; clearing destroyed_ lets a window shown again be watched anew.
    window_ = static_cast<std::uint32_t>(window->winId());
    destroyed_ = false;
}

bool X11DestroyWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (window_ == 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, so masking it keeps those too; type 0 is an
    // X error.
    const int type = event->response_type & 0x7f;
    if (type == 0)  // an error: only those about the destroyed window are dropped
        return destroyed_ &&
               reinterpret_cast<const xcb_generic_error_t*>(event)->resource_id == window_;
    if (type != XCB_DESTROY_NOTIFY || destroyed_)
        return false;
    if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window != window_)
        return false;
    destroyed_ = true;
    gone_();
    return true;
}
