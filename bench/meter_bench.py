#!/usr/bin/env python3
"""What the level meter costs: the recorder's CPU, in percent of one core,
idle (the line listened to, meter running, nothing written) and with a take
paused (the same, a take's files open), and the peers that meter the same line in the
same run: gst-launch-1.0 (pulsesrc ! level, 40 ms) and ffmpeg (-f pulse,
astats per frame). A -6 dBFS tone plays into the line for these; then the
recorder idle again with the line silent and with speech playing (a bar
that moves all the time). Each figure is the median of `runs` stretches of
`seconds`. Started by scripts/bench.

  meter_bench.py <tombrello executable> [seconds] [runs]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from exit_bench import X  # noqa: E402
from run_bench import SINK, Daemon, threads, write_tone  # noqa: E402


def cpu_seconds(pid):
    """CPU time of a process's threads so far, to the nanosecond. Only live
    threads count; none comes or goes in the steady stretches measured."""
    return sum(ns for _, _, ns, _ in threads(pid)) / 1e9


def percent_of_core(pid, seconds):
    before, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - before) / (time.monotonic() - start)


def streams_of(name):
    out = subprocess.run(["pactl", "list", "source-outputs"], capture_output=True, text=True).stdout
    return out.count('application.name = "%s"' % name)


def measure(pid, seconds, runs):
    return statistics.median(percent_of_core(pid, seconds) for _ in range(runs))


def peer(argv, seconds, runs):
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)  # started and streaming
        return measure(p.pid, seconds, runs)
    finally:
        p.terminate()
        p.wait(10)


def main():
    program = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    daemon, x = Daemon(), X()
    home = tempfile.mkdtemp(prefix="tombrello-meter-bench-")
    tone = home + "/tone.wav"
    results, player, recorder = {}, None, None
    try:
        daemon.start()
        write_tone(tone, 3600)
        player = subprocess.Popen(["paplay", "-d", SINK, tone], stderr=subprocess.DEVNULL)
        env = dict(os.environ, DISPLAY=x.display, QT_QPA_PLATFORM="xcb", HOME=home, XDG_CONFIG_HOME=home + "/config",
                   XDG_CACHE_HOME=home + "/cache", XDG_DATA_HOME=home + "/data")
        os.makedirs(home + "/config/ZORBANE", exist_ok=True)
        with open(home + "/config/ZORBANE/tombrello.conf", "w") as f:
            f.write("[Option]\nb_only_once=1\nnSearchFlag=1\noutput_wav_file=%s/take.wma\n" % home)
        recorder = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = x.window_of(recorder.pid, "Tombrello")
        if window is None:
            raise RuntimeError("no recorder window")
        time.sleep(2.0)  # start-up done
        gx, gy, gw, gh = x.geometry(window)
        results["tombrello idle (meter on)"] = (measure(recorder.pid, seconds, runs), streams_of("Tombrello"))
        x.click(gx + gw * 40 // 244, gy + gh * 13 // 156)  # Record
        time.sleep(1.0)
        x.click(gx + gw * 120 // 244, gy + gh * 13 // 156)  # Pause
        time.sleep(1.0)
        results["tombrello paused (meter on)"] = (measure(recorder.pid, seconds, runs), streams_of("Tombrello"))
        x.click(gx + gw * 200 // 244, gy + gh * 13 // 156)  # Stop
        time.sleep(1.0)
        results["gst-launch-1.0 pulsesrc ! level"] = (peer(
            ["gst-launch-1.0", "-q", "pulsesrc", "device=%s.monitor" % SINK, "!", "level", "interval=40000000", "!",
             "fakesink", "sync=false"], seconds, runs), None)
        results["ffmpeg -f pulse astats"] = (peer(
            ["ffmpeg", "-nostdin", "-loglevel", "quiet", "-f", "pulse", "-i", SINK + ".monitor", "-af",
             "astats=metadata=1:reset=1", "-f", "null", "-"], seconds, runs), None)
        # A still bar lets the meter rest; silence and speech show what
        # other lines cost.
        player.terminate()
        player.wait(10)
        time.sleep(1.0)
        results["tombrello idle, silence"] = (measure(recorder.pid, seconds, runs), streams_of("Tombrello"))
        speech = home + "/speech.wav"
        subprocess.run(["espeak-ng", "-w", speech, "Testing the level meter with a voice. " * 200], check=True)
        player = subprocess.Popen(["paplay", "-d", SINK, speech], stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        results["tombrello idle, speech"] = (measure(recorder.pid, seconds, runs), streams_of("Tombrello"))
    finally:
        for p in (recorder, player):
            if p and p.poll() is None:
                p.terminate()
                p.wait(10)
        daemon.stop()
        x.stop()
        subprocess.run(["rm", "-rf", home])
    print("Level meter CPU, percent of one core (median of %d x %.0f s; target idle < 0.5 %%):" % (runs, seconds))
    for name, (pct, streams) in results.items():
        open_streams = "" if streams is None else "  capture streams open: %d" % streams
        print("  %-34s %6.2f %%%s" % (name, pct, open_streams))
    return results


if __name__ == "__main__":
    main()
