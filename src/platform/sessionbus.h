// The desktop session's message bus: whether there is one to reach, and
// keeping Qt from starting one of its own.
#pragma once

#include <QByteArray>

// True when the environment names a session bus, or the user's bus socket
// exists under $XDG_RUNTIME_DIR. Without either, connecting would start a
// bus of its own (dbus-launch).
bool sessionBusReachable();

// While it lives, and only when no session bus is reachable, connections to
// the session bus fail at once instead of forking dbus-launch (Qt's
// accessibility bridge connects while the first window is built). libdbus
// keeps the address it first read, so the process stays without a bus;
// release() or the end of its life gives the environment back as it was,
// for the outside programs.
class NoOwnSessionBus {
public:
    NoOwnSessionBus();
    ~NoOwnSessionBus() { release(); }
    NoOwnSessionBus(const NoOwnSessionBus &) = delete;
    NoOwnSessionBus &operator=(const NoOwnSessionBus &) = delete;
    void release();
    bool active() const { return m_active; }

private:
    bool m_active = false;
    // The variable was set, though empty.
    bool m_wasSet = false;
};
