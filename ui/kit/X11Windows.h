#pragma once
// What the program tells an X11 window system beside what Qt does. Each
// call does nothing off X11.
//
// Qt marks a window it minimises as one to map iconic (its WM_HINTS start
// state) and never takes the mark back: not when the window manager
// restores the window, nor when the program shows it again. A window
// manager maps a window anew (after the program hid it) as the mark says,
// so a page the user minimised once came back minimised every time the
// program showed it again.

class QWindow;

// Makes WINDOW's start state normal where it says iconic, before the
// window is mapped; nothing before the window is made.
void ClearIconicStartState(QWindow* window);
