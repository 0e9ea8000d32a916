#pragma once
// What the program tells an X11 window system, or asks of it, beside what
// Qt does. Each call does nothing (or answers false) off X11.
//
// Qt marks a window it minimises as one to map iconic (its WM_HINTS start
// state) and never takes the mark back: not when the window manager
// restores the window, nor when the program shows it again. A window
// manager maps a window anew (after the program hid it) as the mark says,
// so a page the user minimised once came back minimised every time the
// program showed it again.
//
// The keyboard follower needs two things Qt does not give:
//  - the user's presses on windows that are not the program's: when the
//    program hides the page that held the keys, the window manager hands
//    them to another program's window at once, and a click or keys the user
//    gives that window then change nothing the program could see;
//  - the order of the window system's events: Qt runs the program's own
//    queued work before the events the window system sent meanwhile, so a
//    decision taken then does not yet know what the user did.

#include <optional>

class QWindow;

// Makes WINDOW's start state normal where it says iconic, before the
// window is mapped; nothing before the window is made.
void ClearIconicStartState(QWindow* window);

// Adds the window manager's modal state (_NET_WM_STATE_MODAL) to WINDOW's
// states, before the window is mapped; nothing before the window is made.
// Qt writes the state only for a window it counts as modal, and it
// activates every application-modal window it maps; a modal window shown
// without the keys is not modal to Qt, yet a window manager keeps it over
// its owner and hands it the keys when the owner is clicked only when the
// state says so. Qt keeps the states it finds as it maps the window.
void MarkModalBeforeMap(QWindow* window);

// Asks the X server for every key and button press of the user, whatever
// window it goes to (XInput raw events, on the root windows).
void WatchUserPresses();

// Whether EVENT (an event as the xcb platform hands it to native event
// filters) is one of those presses: a key, or a button other than a wheel.
// Off X11, where nothing was asked for, any such event counts (a test
// replaying the window system's events).
bool IsUserPress(const void* event);

// Whether the X server gives the keys to another program's window now: a
// window the window manager manages, or one inside it, that is not the
// program's (not to no window, nor to the window manager's own). No answer
// off X11.
std::optional<bool> KeysWithAnotherProgram();

// Asks the X server for an event that comes after every event it has sent
// the program so far (a property change of a window of the follower's
// own); false when it cannot be asked.
bool RequestEventMarker();

// Whether EVENT is that marker.
bool IsEventMarker(const void* event);
