#!/usr/bin/env python3
"""What listening to a line costs, capture alone: the idle recorder (meter
on, and which of its threads are the capture's), pulsesrc with the
recorder's buffer sizes alone in gst-launch-1.0, ffmpeg's pulse input, parec, and
drain_reader (one thread draining the stream every 50 ms), each reading the
same monitor in the same run, in CPU (percent of one core) and thread
switches a second. Two desktops: a quiet one (a steady tone plays; the
source runs at the player's pace) and a busy one (music plays and another
client reads the source with 10 ms latency, as a call would; the server
then sends every reader 10 ms chunks). Started by scripts/bench.

  capture_floor.py <tombrello executable> <drain_reader executable> [seconds]
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402
from lean_bench import Display, private_home, program_env  # noqa: E402

# Threads of the recorder that carry the capture: its line source's reader
# (which also drains the server connection) and the source's streaming thread.
CAPTURE_THREADS = ("audiosrc-ringbu", "source:src")


def measure(pid, seconds):
    """Percent of one core and switches a second over `seconds`, in all and
    for the capture's threads."""
    before = {t[0]: t for t in run_bench.threads(pid)}
    time.sleep(seconds)
    total = [0.0, 0.0]
    capture = [0.0, 0.0]
    for tid, name, ns, switches in run_bench.threads(pid):
        _, _, ns0, switches0 = before.get(tid, (tid, name, 0, 0))
        share = ((ns - ns0) / 1e9 * 100 / seconds, (switches - switches0) / seconds)
        total = [a + b for a, b in zip(total, share)]
        if name.startswith(CAPTURE_THREADS):
            capture = [a + b for a, b in zip(capture, share)]
    return total, capture


def peer(argv, seconds):
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.5)  # connected and streaming
        return measure(p.pid, seconds)[0]
    finally:
        p.terminate()
        p.wait(10)


def recorder(program, work, seconds):
    display = Display()
    home = private_home(work, os.path.join(work, "take.wma"))
    app = subprocess.Popen([program], env=program_env(display, home, work), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not display.window_of(app.pid):
            raise RuntimeError("no recorder window")
        time.sleep(3.0)  # started, the line listened to
        return measure(app.pid, seconds)
    finally:
        app.terminate()
        app.wait(10)
        display.end()


def readers(program, drain, seconds, work):
    monitor = run_bench.MONITOR
    rows = []
    total, capture = recorder(program, work, seconds)
    rows.append(("tombrello idle (meter on)", total))
    rows.append(("  of which its capture threads", capture))
    rows.append(("gst-launch-1.0 pulsesrc, 50 ms", peer(
        ["gst-launch-1.0", "-q", "pulsesrc", "device=" + monitor, "latency-time=50000", "buffer-time=1000000", "!",
         "audioconvert", "!", "fakesink", "sync=false"], seconds)))
    rows.append(("ffmpeg -f pulse", peer(
        ["ffmpeg", "-nostdin", "-loglevel", "quiet", "-f", "pulse", "-i", monitor, "-f", "null", "-"], seconds)))
    rows.append(("parec, 50 ms", peer(["parec", "--latency-msec=50", "-d", monitor], seconds)))
    rows.append(("drain_reader, every 50 ms", peer([drain, monitor, str(seconds + 5), "50"], seconds)))
    return rows


def main():
    program, drain = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 15.0
    work = tempfile.mkdtemp(prefix="tombrello-capture-bench-")
    results = {}
    for desktop in ("quiet", "busy"):
        daemon, children = run_bench.Daemon(), run_bench.Children()
        try:
            daemon.start()
            if desktop == "quiet":
                tone = os.path.join(work, "tone.wav")
                run_bench.write_tone(tone, 3600)
                children.start(["paplay", "-d", run_bench.SINK, tone])
            else:
                children.start(["parec", "--latency-msec=10", "-d", run_bench.MONITOR])
                run_bench.play_signal(children, 600)
            time.sleep(3)  # a settled server
            results[desktop] = readers(program, drain, seconds, work)
        finally:
            children.end_all()
            daemon.stop()
    subprocess.run(["rm", "-rf", work])
    print("Capture alone, one line listened to (%.0f s each; CPU in percent of one core):" % seconds)
    for desktop, rows in results.items():
        print("  %s desktop" % ("quiet (a tone plays)" if desktop == "quiet" else
                                "busy (music, another client reading with 10 ms latency)"))
        for name, (pct, switches) in rows:
            print("    %-34s %6.2f %%  %6.0f switches/s" % (name, pct, switches))
    return results


if __name__ == "__main__":
    main()
