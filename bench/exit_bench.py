#!/usr/bin/env python3
"""How fast the recorder ends: the time from a close request (WM_DELETE_WINDOW,
as a window manager sends it for the close box or Alt+F4) to the end of the
process, median and worst of 10, idle and with a take running. The peer is
the same request to a plain X client (xmessage, when installed), which shows
what the X server and the measuring itself cost. Started by scripts/bench.

  exit_bench.py <tombrello executable> [runs]
"""
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import Daemon, SINK, log  # noqa: E402


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


class X:
    """A private Xvfb, ended by its pid, and a client connection to it."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten",
                                      "tcp", "-noreset"], pass_fds=(w,), stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            c = os.read(r, 1)
            if not c:
                raise RuntimeError("Xvfb did not start")
            number += c
        os.close(r)
        self.display = ":" + number.decode().strip()
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.POINTER(XEvent)]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.dpy = self.lib.XOpenDisplay(self.display.encode())
        self.protocols = self.lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        self.delete = self.lib.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)

    def close_request(self, window):
        e = XEvent()
        e.xclient.type = 33  # ClientMessage
        e.xclient.window = window
        e.xclient.message_type = self.protocols
        e.xclient.format = 32
        e.xclient.data[0] = self.delete
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(e))
        self.lib.XFlush(self.dpy)

    def window_of(self, pid, title, bound=15.0):
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            # Plain X clients do not name their pid on their windows.
            by_pid = ["--pid", str(pid)] if pid else []
            out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible"] + by_pid + ["--name", "^%s$" % title],
                                 env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                                 text=True).stdout.split()
            if out:
                return int(out[-1])
            time.sleep(0.05)
        return None

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                       env=dict(os.environ, DISPLAY=self.display), check=True)

    def geometry(self, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                             env=dict(os.environ, DISPLAY=self.display), capture_output=True, text=True).stdout
        v = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def one_close(x, argv, env, title, record=False, by_pid=True):
    """Starts argv, waits for its window, asks it to close; seconds to its end."""
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = x.window_of(p.pid if by_pid else None, title)
        if window is None:
            raise RuntimeError("no window for " + argv[0])
        time.sleep(0.3)
        if record:
            gx, gy, gw, gh = x.geometry(window)
            x.click(gx + gw * 40 // 244, gy + gh * 13 // 156)  # Record
            time.sleep(1.5)
        start = time.monotonic()
        x.close_request(window)
        status = p.wait(30)
        took = time.monotonic() - start
        if status != 0 and by_pid:
            log("exit bench: %s ended with status %d" % (argv[0], status))
        return took, status
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def series(x, argv, env, title, runs, record=False, by_pid=True):
    times, statuses = [], []
    for _ in range(runs):
        t, s = one_close(x, argv, env, title, record, by_pid)
        times.append(t * 1000.0)
        statuses.append(s)
    return {"median_ms": statistics.median(times), "worst_ms": max(times), "runs": runs,
            "nonzero_exits": sum(1 for s in statuses if s != 0) if by_pid else None}


def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    daemon, x = Daemon(), X()
    home = tempfile.mkdtemp(prefix="tombrello-exit-bench-")
    results = {}
    try:
        daemon.start()
        env = dict(os.environ, DISPLAY=x.display, QT_QPA_PLATFORM="xcb", HOME=home,
                   XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache", XDG_DATA_HOME=home + "/data")
        os.makedirs(home + "/config/ZORBANE", exist_ok=True)
        with open(home + "/config/ZORBANE/tombrello.conf", "w") as f:
            f.write("[Option]\nb_only_once=1\nnSearchFlag=1\noutput_wav_file=%s/take.wma\n" % home)
        results["idle"] = series(x, [program], env, "Tombrello", runs)
        results["recording"] = series(x, [program], env, "Tombrello", runs, record=True)
        if subprocess.run(["which", "xmessage"], stdout=subprocess.DEVNULL).returncode == 0:
            results["xmessage"] = series(x, ["xmessage", "-title", "peer", "peer"], env, "peer", runs, by_pid=False)
    finally:
        daemon.stop()
        x.stop()
        subprocess.run(["rm", "-rf", home])
    print("Close request to process end (ms), %d runs each:" % runs)
    for name, r in results.items():
        exits = "" if r["nonzero_exits"] is None else "  non-zero exits %d" % r["nonzero_exits"]
        print("  %-10s median %6.1f  worst %6.1f%s" % (name, r["median_ms"], r["worst_ms"], exits))
    return results


if __name__ == "__main__":
    main()
