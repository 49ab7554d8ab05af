#!/usr/bin/env python3
"""What a take costs: the real program, clicked through a take under its own
Xvfb, against gst-launch-1.0 and ffmpeg doing the same live capture and
WMA v2 128 kb/s encode, in the same run on the same private sound server.
Started by scripts/bench (section "lean").

  lean_bench.py <tombrello executable> <results.json>

BENCH_LEAN_SECONDS (default 30) is the length of a take, BENCH_LEAN_RUNS
(default 3) the number of takes of each recorder. Each figure is the whole
process, start to exit (wait4): CPU user+sys per second of audio, and peak
RSS. BENCH_LEAN_PERF=<folder> also records the program's take with
`perf record -g` and `perf stat` into that folder.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (the private daemon, the signal, the measured child)

TEMPLATE_W, TEMPLATE_H = 244, 156  # the main dialog in dialog units
RECORD_AT = (7 + 66 / 2, 6 + 14 / 2)
STOP_AT = (167 + 66 / 2, 6 + 14 / 2)
EXIT_AT = (167 + 66 / 2, 124 + 14 / 2)


class Display:
    """A private Xvfb, ended by its pid."""

    def __init__(self):
        # Another test's Xvfb may claim the same number at the same moment:
        # a server that does not answer is ended and another one started.
        for _ in range(5):
            fixed = os.environ.get("BENCH_DISPLAY")  # a number of its own on a shared machine
            read, write = os.pipe()
            self.proc = subprocess.Popen(["Xvfb"] + ([":" + fixed] if fixed else ["-displayfd", str(write)]) +
                                         ["-screen", "0", "1024x768x24", "-nolisten", "tcp"], pass_fds=(write,),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write)
            self.name = ":" + (fixed or os.read(read, 16).decode().strip())
            os.close(read)
            time.sleep(0.5)
            if self.proc.poll() is None and subprocess.run(
                    ["xdpyinfo", "-display", self.name], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL).returncode == 0:
                return
            self.end()
        raise RuntimeError("no private X server")

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=self.name),
                              capture_output=True, text=True).stdout

    def window_of(self, pid, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ids = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Tombrello$").split()
            if ids:
                return ids[0]
            time.sleep(0.05)
        return None

    def click(self, window, at):
        geometry = self.xdotool("getwindowgeometry", "--shell", window)
        g = dict(line.split("=", 1) for line in geometry.split())
        x = int(g["X"]) + int(at[0] * int(g["WIDTH"]) / TEMPLATE_W)
        y = int(g["Y"]) + int(at[1] * int(g["HEIGHT"]) / TEMPLATE_H)
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

    def end(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=10)


def private_home(work, out):
    """The program's home in `work`, the same for every take, its settings
    written anew for the take to `out`."""
    home = os.path.join(work, "home")
    os.makedirs(home + "/config/ZORBANE", exist_ok=True)
    os.makedirs(home + "/Music", exist_ok=True)
    with open(home + "/config/user-dirs.dirs", "w") as f:
        f.write('XDG_MUSIC_DIR="$HOME/Music"\n')
    with open(home + "/config/ZORBANE/tombrello.conf", "w") as f:
        f.write("[Option]\nb_only_once=1\noutput_wav_file=%s\n" % out)
    return home


def program_env(display, home, work):
    """The program's environment: its X server, its home and the cache
    folder of `work` that all its starts share."""
    return dict(os.environ, DISPLAY=display.name, HOME=home, XDG_CONFIG_HOME=home + "/config",
                XDG_CACHE_HOME=os.path.join(work, "cache"), XDG_DATA_HOME=home + "/data", QT_QPA_PLATFORM="xcb")


def wait_exit(pid, timeout):
    """wait4 with a bound: a program that has not ended by then is killed
    and counted as a failed take, so that a hang ends the run."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done, status, ru = os.wait4(pid, os.WNOHANG)
        if done:
            return done, status, ru
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    return os.wait4(pid, 0)


def thread_cpu(pid):
    """CPU seconds of each of a process's threads, by thread name."""
    by_name = {}
    for _, name, ns, _ in run_bench.threads(pid):
        by_name[name] = by_name.get(name, 0.0) + ns / 1e9
    return by_name


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class NoWindow(RuntimeError):
    pass


def run_program(program, work, seconds, perf_dir=None, index=0):
    """run_take, again on a new X server when the program could not reach
    the first one (on a shared machine another test may take it away)."""
    for attempt in range(3):
        try:
            return run_take(program, work, seconds, perf_dir, index)
        except NoWindow as e:
            run_bench.log("bench: %s; again" % e)
    raise RuntimeError("the program showed no window three times")


def run_take(program, work, seconds, perf_dir, index):
    """One take through the window: start, Record, `seconds`, Stop, Exit.
    The cache folder (GStreamer's plugin registry) and the home folder are
    kept from run to run, as a user's are: only the very first start of a
    program scans the plugins, and the warm-up run takes that. The registry
    notes the paths under $HOME that some plugins look in (LADSPA, LV2,
    frei0r), so a new home for each take had every start scan those plugins
    again and write the registry anew, a cost no user pays."""
    out = os.path.join(work, "tombrello-%s.wma" % index)
    home = private_home(work, out)
    display = Display()
    env = program_env(display, home, work)
    started = time.monotonic()
    app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=open(home + "/stderr", "w"))
    helpers = []
    result = {"status": None}
    try:
        window = display.window_of(app.pid)
        if not window:
            raise NoWindow("the program showed no window: " + open(home + "/stderr").read()[-2000:])
        time.sleep(0.5)  # the device list filled, the line bound
        result["threads_at_record_s"] = thread_cpu(app.pid)
        display.click(window, RECORD_AT)
        if perf_dir:
            os.makedirs(perf_dir, exist_ok=True)
            helpers.append(subprocess.Popen(["perf", "record", "-g", "-F", "999", "-o", perf_dir + "/perf.data",
                                             "-p", str(app.pid)], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
            helpers.append(subprocess.Popen(["perf", "stat", "-o", perf_dir + "/perf-stat.txt", "-p",
                                             str(app.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(seconds)
        for h in helpers:
            h.send_signal(2)
            h.wait(timeout=30)
        result["threads_cpu_s"] = thread_cpu(app.pid)
        result["vmhwm_kib"] = peak_rss_kib(app.pid)
        display.click(window, STOP_AT)
        time.sleep(0.5)
        display.click(window, EXIT_AT)
        _, status, ru = wait_exit(app.pid, 30)
        result.update(status=os.waitstatus_to_exitcode(status), cpu_s=ru.ru_utime + ru.ru_stime,
                      peak_rss_kib=ru.ru_maxrss, wall_s=time.monotonic() - started)
    finally:
        if app.poll() is None and result["status"] is None:
            app.kill()
            app.wait()
        display.end()
    result["file"] = run_bench.ffprobe(out)
    return result


def run_peers(work, seconds, index):
    gst_out = os.path.join(work, "gst-%d.wma" % index)
    ff_out = os.path.join(work, "ffmpeg-%d.wma" % index)
    gst = run_bench.run_measured(["gst-launch-1.0", "-q", "-e", "pulsesrc", "device=" + run_bench.MONITOR, "!",
                                  "audioconvert", "!", "avenc_wmav2", "bitrate=128000", "!", "asfmux", "!",
                                  "filesink", "location=" + gst_out], seconds, interrupt=True)
    ff = run_bench.run_measured(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "pulse",
                                 "-i", run_bench.MONITOR, "-t", str(seconds), "-c:a", "wmav2", "-b:a", "128k",
                                 ff_out])
    for r, path in ((gst, gst_out), (ff, ff_out)):
        r.pop("stdout")
        r["file"] = run_bench.ffprobe(path)
    return gst, ff


def per_audio_second(r):
    audio = (r.get("file") or {}).get("duration") or 0
    return r["cpu_s"] / audio if audio else None


def bench(program, work, seconds, runs, perf_dir=None):
    rows = {"tombrello": [], "gst_launch": [], "ffmpeg": []}
    run_bench.log("bench: lean warm-up ...")
    run_program(program, work, 1, None, "warm-up")
    for i in range(runs):
        run_bench.log("bench: lean run %d of %d ..." % (i + 1, runs))
        rows["tombrello"].append(run_program(program, work, seconds, perf_dir if i == 0 else None, i))
        gst, ff = run_peers(work, seconds, i)
        rows["gst_launch"].append(gst)
        rows["ffmpeg"].append(ff)
    summary = {"seconds": seconds, "runs": rows}
    for name, rs in rows.items():
        summary[name] = {"cpu_per_audio_s": [per_audio_second(r) for r in rs],
                         "peak_rss_mib": [r["peak_rss_kib"] / 1024 for r in rs]}
    ours = summary["tombrello"]["cpu_per_audio_s"]
    for peer in ("gst_launch", "ffmpeg"):
        theirs = summary[peer]["cpu_per_audio_s"]
        summary["ratio_vs_" + peer] = [a / b if a and b else None for a, b in zip(ours, theirs)]
    ratios = [r for r in summary["ratio_vs_ffmpeg"] if r]
    summary["target_cpu_met"] = bool(ratios) and statistics.median(ratios) <= 1.0
    summary["target_rss_met"] = max(summary["tombrello"]["peak_rss_mib"]) < 70
    return summary


def numbers(values, form="%.4f"):
    return " ".join("n/a" if v is None else form % v for v in values)


def table(s):
    rows = ["Lean: live capture to WMA v2 128k, %d s takes, %d runs; whole process, start to exit" % (
        s["seconds"], len(s["runs"]["tombrello"]))]
    rows.append("   %-12s %-30s %s" % ("", "CPU s per s of audio", "peak RSS MiB"))
    for name in ("tombrello", "gst_launch", "ffmpeg"):
        rows.append("   %-12s %-30s %s" % (name, numbers(s[name]["cpu_per_audio_s"]),
                                           numbers(s[name]["peak_rss_mib"], "%.1f")))
    rows.append("   CPU ratio vs gst-launch %s; vs ffmpeg %s" % (
        numbers(s["ratio_vs_gst_launch"], "%.2f"), numbers(s["ratio_vs_ffmpeg"], "%.2f")))
    rows.append("   targets: CPU <= 1.0 x ffmpeg (median) %s; peak RSS < 70 MiB %s" % (
        "met" if s["target_cpu_met"] else "NOT met", "met" if s["target_rss_met"] else "NOT met"))
    first = s["runs"]["tombrello"][0]
    at_record = first.get("threads_at_record_s", {})
    rows.append("   tombrello before Record (start-up, CPU s, run 1): %.2f" % sum(at_record.values()))
    during = {name: cpu - at_record.get(name, 0.0) for name, cpu in first.get("threads_cpu_s", {}).items()}
    rows.append("   tombrello's threads from Record to Stop (CPU s, run 1): " +
                ", ".join("%s %.2f" % kv for kv in sorted(during.items(), key=lambda kv: -kv[1]) if kv[1] > 0))
    bad = [r for r in s["runs"]["tombrello"] if r["status"] != 0 or (r.get("file") or {}).get("codec") != "wmav2"]
    if bad:
        rows.append("   WARNING: %d take(s) did not end cleanly in a WMA v2 file" % len(bad))
    return "\n".join(rows)


def main():
    program, results_path = sys.argv[1], sys.argv[2]
    seconds = int(os.environ.get("BENCH_LEAN_SECONDS", "30"))
    runs = int(os.environ.get("BENCH_LEAN_RUNS", "3"))
    daemon, children = run_bench.Daemon(), run_bench.Children()
    work = tempfile.mkdtemp(prefix="tombrello-lean-bench-")
    try:
        daemon.start()
        children.start(["parec", "--latency-msec=10", "-d", run_bench.MONITOR])
        run_bench.play_signal(children, (seconds + 15) * 3 * runs + 60)
        time.sleep(4)  # a settled server, as on a running desktop
        results = bench(program, work, seconds, runs, os.environ.get("BENCH_LEAN_PERF"))
    finally:
        children.end_all()
        daemon.stop()
        shutil.rmtree(work, ignore_errors=True)
    results["machine"] = run_bench.machine()
    run_bench.save_results(results, results_path, table(results))


if __name__ == "__main__":
    main()
