#!/usr/bin/python3
"""X11 helper of the runner tests.

    x11_window.py find PID     prints the id of the viewable top-level window of PID
    x11_window.py geometry WID prints WIDTHxHEIGHT of the window
    x11_window.py close WID    asks the window to close (WM_DELETE_WINDOW), as a window manager would
"""
import sys

from Xlib import X, display
from Xlib.protocol import event


def find(d, pid):
    net_pid = d.intern_atom("_NET_WM_PID")
    found = []
    for w in d.screen().root.query_tree().children:
        try:
            prop = w.get_full_property(net_pid, X.AnyPropertyType)
            if not prop or prop.value[0] != pid:
                continue
            if w.get_attributes().map_state != X.IsViewable:
                continue
            found.append(w.id)
        except Exception:
            continue
    return found


def main():
    d = display.Display()
    cmd, arg = sys.argv[1], int(sys.argv[2], 0)
    if cmd == "find":
        ids = find(d, arg)
        if not ids:
            return 1
        print(" ".join(hex(i) for i in ids))
    elif cmd == "geometry":
        g = d.create_resource_object("window", arg).get_geometry()
        print(f"{g.width}x{g.height}")
    elif cmd == "close":
        w = d.create_resource_object("window", arg)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        msg = event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(msg, event_mask=0)
        # A round trip, not a flush: a client that hangs up right after its
        # last request may have it dropped by a busy server, and the request
        # would never reach the window.
        d.sync()
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
