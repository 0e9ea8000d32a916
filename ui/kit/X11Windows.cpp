#include "ui/kit/X11Windows.h"

#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// An atom by name (XCB_NONE when the server does not answer).
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

// Whether the X server knows WINDOW as one of the program's windows.
bool IsProgramWindow(xcb_window_t window)
{
    for (QWindow* candidate : QGuiApplication::allWindows())
        if (candidate->handle() && candidate->winId() == window) return true;
    return false;
}

// Whether the user's presses were asked for, and the XInput extension's
// code in the events that bring them.
enum class PressWatch { NotAsked, Watching, Unavailable };
PressWatch pressWatch = PressWatch::NotAsked;
std::uint8_t inputExtension = 0;

// The follower's own window for event markers: never mapped, it takes no
// input and shows nothing; only its property changes are reported.
xcb_window_t markerWindow = XCB_NONE;
xcb_atom_t markerAtom = XCB_NONE;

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

void MarkModalBeforeMap(QWindow* window)
{
    xcb_connection_t* connection = X11Connection();
    if (!connection || !window || !window->handle()) return;
    static const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
    static const xcb_atom_t modal = Atom(connection, "_NET_WM_STATE_MODAL");
    if (state == XCB_NONE || modal == XCB_NONE) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // The states already there (a withdrawn window keeps what was written
    // last when no window manager takes them away), as many as Qt reads.
    constexpr std::uint32_t kMaxStates = 1024;
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, kMaxStates);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    std::vector<xcb_atom_t> states;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const int count = std::min<int>(xcb_get_property_value_length(reply) / 4, kMaxStates);
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        states.assign(values, values + count);
    }
    std::free(reply);
    if (std::find(states.begin(), states.end(), modal) != states.end()) return;
    states.push_back(modal);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_flush(connection);
}

void WatchUserPresses()
{
    xcb_connection_t* connection = X11Connection();
    if (!connection || pressWatch != PressWatch::NotAsked) return;
    pressWatch = PressWatch::Unavailable;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_input_id);
    if (!extension || !extension->present) return;
    // Raw events belong to XInput 2.0; Qt has announced a later version on
    // this connection already.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
             XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection)); screen.rem;
         xcb_screen_next(&screen)) {
        const xcb_void_cookie_t cookie =
            xcb_input_xi_select_events_checked(connection, screen.data->root, 1, &select.head);
        xcb_generic_error_t* error = xcb_request_check(connection, cookie);
        if (error) {
            std::free(error);
            return;
        }
    }
    inputExtension = extension->major_opcode;
    pressWatch = PressWatch::Watching;
}

bool IsUserPress(const void* event)
{
    if (!event || pressWatch == PressWatch::Unavailable) return false;
    // The part of a raw event every press has (what a test replays too).
    struct {
        std::uint8_t response_type;
        std::uint8_t extension;
        std::uint16_t sequence;
        std::uint32_t length;
        std::uint16_t event_type;
        std::uint16_t deviceid;
        std::uint32_t time;
        std::uint32_t detail;
    } press;
    std::memcpy(&press, event, sizeof press);
    if ((press.response_type & 0x7f) != XCB_GE_GENERIC) return false;
    if (pressWatch == PressWatch::Watching && press.extension != inputExtension) return false;
    if (press.event_type == XCB_INPUT_RAW_KEY_PRESS) return true;
    // Buttons 4 to 7 are the wheels: turning one moves nothing between
    // programs.
    return press.event_type == XCB_INPUT_RAW_BUTTON_PRESS && (press.detail < 4 || press.detail > 7);
}

std::optional<bool> KeysWithAnotherProgram()
{
    xcb_connection_t* connection = X11Connection();
    if (!connection) return std::nullopt;
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    xcb_window_t window = focus ? focus->focus : XCB_NONE;
    std::free(focus);
    if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT) return false;
    static const xcb_atom_t wmState = Atom(connection, "WM_STATE");
    // A program may keep the keys on a window inside the one the window
    // manager manages: up to that one, which carries WM_STATE.
    for (int depth = 0; depth < 32 && window != XCB_NONE; ++depth) {
        if (IsProgramWindow(window)) return false;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (!tree) return false;
        const bool root = tree->root == window;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (root) return false;
        const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, wmState, wmState, 0, 0);
        xcb_get_property_reply_t* state = xcb_get_property_reply(connection, cookie, nullptr);
        const bool managed = state && state->type == wmState;
        std::free(state);
        if (managed) return true;
        window = parent;
    }
    return false;
}

bool RequestEventMarker()
{
    xcb_connection_t* connection = X11Connection();
    if (!connection) return false;
    if (markerWindow == XCB_NONE) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        markerAtom = Atom(connection, "_BK_KEYS_EVENT_MARKER");
        if (!screen || markerAtom == XCB_NONE) return false;
        markerWindow = xcb_generate_id(connection);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};  // override-redirect, events
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, markerWindow, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, markerWindow, markerAtom, XCB_ATOM_CARDINAL, 32, 0,
                        nullptr);
    xcb_flush(connection);
    return true;
}

bool IsEventMarker(const void* event)
{
    if (!event || markerWindow == XCB_NONE) return false;
    xcb_property_notify_event_t notify;
    std::memcpy(&notify, event, sizeof notify);
    return (notify.response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify.window == markerWindow &&
           notify.atom == markerAtom;
}
