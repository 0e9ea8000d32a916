#include "ui/kit/X11Windows.h"

#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The program's connection to the X server (null on other platforms).
xcb_connection_t* X11Connection()
{
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// WM_HINTS as ICCCM lays it out: up to nine 32-bit fields, the flags first
// and the start state third.
using WmHints = std::array<std::uint32_t, 9>;
constexpr std::uint32_t kStateHint = 1u << 1;
constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;

// WINDOW's WM_HINTS and how many fields it has (0 when it has none).
int ReadHints(xcb_connection_t* connection, xcb_window_t window, WmHints& hints)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, hints.size());
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply) return 0;
    int fields = 0;
    if (reply->format == 32 && reply->type == XCB_ATOM_WM_HINTS) {
        fields = std::min<int>(xcb_get_property_value_length(reply) / 4, hints.size());
        hints.fill(0);
        std::memcpy(hints.data(), xcb_get_property_value(reply), fields * sizeof(std::uint32_t));
    }
    std::free(reply);
    return fields;
}

}  // namespace

void ClearIconicStartState(QWindow* window)
{
    xcb_connection_t* connection = X11Connection();
    if (!connection || !window || !window->handle()) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    WmHints hints;
    const int fields = ReadHints(connection, id, hints);
    if (fields < 3 || !(hints[0] & kStateHint) || hints[2] != kIconicState) return;
    hints[2] = kNormalState;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, fields,
                        hints.data());
    xcb_flush(connection);
}
