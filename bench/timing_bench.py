#!/usr/bin/env python3
"""Where a take is cut against the presses: the take-timing integration test
(a sweep played into the line, the real program clicked through XTEST, the
take's audio found in what a 5 ms reader heard) repeated on each sound
server, each cut's error as median and worst. Started by scripts/bench
(section "timing").

  timing_bench.py <integration_tests executable> <results.json>

BENCH_TIMING_TAKES (default 20) takes of each case; BENCH_TIMING_SERVERS
(default "pulseaudio pipewire") the servers. Each error is how far the
cut's audio was heard outside its press (a press lies between sending the
mouse button's release and xdotool's end; its width is given too). The aim
is 10 ms.
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (log, median_worst)

CASES = ("cold_source", "warm_source", "after_a_pause")
CUTS = ("start_ms", "end_ms", "pause_ms", "resume_ms", "length_ms", "press_ms")


def takes_of(tests, server, case, takes):
    fd, report = tempfile.mkstemp(prefix="tombrello-timing-", suffix=".jsonl")
    os.close(fd)
    env = dict(os.environ, TOMBRELLO_TIMING_REPORT=report, QT_QPA_PLATFORM="offscreen")
    env.pop("PULSE_SERVER", None)  # the test starts a server of its own
    subprocess.run([tests, "--gtest_filter=Presses/TakeTimingTest.*/" + case, "--gtest_repeat=%d" % takes,
                    "--sound-server=" + server], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as f:
        rows = [json.loads(line) for line in f if line.strip()]
    os.unlink(report)
    return rows


def summary(rows):
    out = {"takes": len(rows)}
    for cut in CUTS:
        values = [abs(r[cut]) for r in rows if r.get(cut) is not None]
        out[cut] = run_bench.median_worst(values) if values else None
        out[cut.replace("_ms", "_unmeasured")] = len(rows) - len(values)
    return out


def table(results):
    lines = ["Take against the presses (ms; |error|, median / worst; aim 10 ms)"]
    lines.append("   %-11s %-14s %5s  %-13s %-13s %-13s %-13s %-13s %-13s" % (
        "server", "case", "takes", "start", "end", "pause", "resume", "length", "press width"))
    for server, cases in results.items():
        for case, s in cases.items():
            cells = []
            for cut in CUTS:
                v = s[cut]
                cells.append("-" if v is None else "%5.1f / %5.1f" % (v["median"], v["worst"]))
            lines.append("   %-11s %-14s %5d  %s" % (server, case, s["takes"], " ".join("%-13s" % c for c in cells)))
    return "\n".join(lines)


def main():
    tests, out = sys.argv[1], sys.argv[2]
    takes = int(os.environ.get("BENCH_TIMING_TAKES", "20"))
    servers = os.environ.get("BENCH_TIMING_SERVERS", "pulseaudio pipewire").split()
    results = {}
    for server in servers:
        results[server] = {}
        for case in CASES:
            run_bench.log("bench: take timing, %s, %s, %d takes ..." % (server, case, takes))
            results[server][case] = summary(takes_of(tests, server, case, takes))
    run_bench.save_results(results, out, table(results))


if __name__ == "__main__":
    main()
