#!/usr/bin/env python3
"""What "nothing lost when the recorder dies" costs, started by scripts/bench:

  durability.py <record_bench> <recovery_bench> <results.json>

1. The CPU of a take with its files made durable once a second (the
   default) against the same take without it (TOMBRELLO_DATASYNC_MS=0),
   runs interleaved on one private sound server.
2. The time the next start spends recovering a take killed after
   BENCH_RECOVERY_SECONDS (default 600): its temporary WAV (float stereo
   44.1 kHz, sizes never filled in) mended and encoded to WMA v2, beside
   ffmpeg and gst-launch-1.0 encoding the same file.

BENCH_DURABILITY_SECONDS (default 30) sets the take of the first measurement,
BENCH_DURABILITY_RUNS (default 3) the runs of each kind.
"""
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import (MONITOR, Children, Daemon, bench_line, log, machine, play_signal,  # noqa: E402
                       run_measured, save_results)


def bench_sync_cost(record_bench, work, seconds, runs):
    kinds = {"synced": {}, "unsynced": {"TOMBRELLO_DATASYNC_MS": "0"}}
    cpu = {k: [] for k in kinds}
    for i in range(runs):
        for kind, extra in kinds.items():
            env = dict(os.environ, **extra)
            out = os.path.join(work, "%s-%d.wma" % (kind, i))
            p = subprocess.run([record_bench, "record", str(seconds), out], env=env, capture_output=True, text=True)
            line = bench_line(p.stdout)
            if not line:
                return {"error": "record_bench printed nothing: " + p.stderr[-300:]}
            cpu[kind].append(line["cpu_recording_s"])
    synced, unsynced = statistics.median(cpu["synced"]), statistics.median(cpu["unsynced"])
    return {"seconds": seconds, "runs": runs, "cpu_s": cpu, "synced_median_s": synced,
            "unsynced_median_s": unsynced, "ratio": synced / unsynced if unsynced else None}


def killed_take(folder, seconds):
    """A temporary WAV as a killed recorder leaves it, and its marker."""
    wav = os.path.join(folder, "zephtemp.wav")
    subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32", wav, "synth",
                    str(seconds), "sine", "220", "sine", "330", "vol", "0.5"], check=True)
    with open(wav, "r+b") as f:  # the placeholders of a take that never ended
        data = f.read(4096).find(b"data")
        f.seek(4)
        f.write(struct.pack("<I", 0))
        f.seek(data + 4)
        f.write(struct.pack("<I", 0))
    with open(os.path.join(folder, "zephtemp.take"), "w") as f:
        json.dump({"output": os.path.join(folder, "out", "capture.wma"), "started": "2026-12-12T16:40:00Z"}, f)
    os.makedirs(os.path.join(folder, "out"), exist_ok=True)
    return wav


def bench_recovery(recovery_bench, work, seconds):
    folder = os.path.join(work, "recovery")
    os.makedirs(folder)
    wav = killed_take(folder, seconds)
    mended = os.path.join(work, "mended.wav")
    ours = run_measured([recovery_bench, folder])
    line = bench_line(ours.pop("stdout"))
    if not line:
        return {"error": "recovery_bench failed (status %d)" % ours["status"]}
    shutil.copy(wav, mended)  # mended by the run above: what the peers read
    ff = run_measured(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", mended,
                       "-c:a", "wmav2", "-b:a", "128k", os.path.join(work, "ffmpeg.wma")])
    gst = run_measured(["gst-launch-1.0", "-q", "filesrc", "location=" + mended, "!", "wavparse", "!",
                        "audioconvert", "!", "avenc_wmav2", "bitrate=128000", "!", "asfmux", "!", "filesink",
                        "location=" + os.path.join(work, "gst.wma")])
    for r in (ff, gst):
        r.pop("stdout")
    return {"take_s": seconds, "wav_bytes": os.path.getsize(wav), "ours": line, "ours_process": ours,
            "ffmpeg": ff, "gst_launch": gst}


def table(r):
    rows = []
    s = r.get("sync", {})
    if "ratio" in s:
        rows.append("6. Durability (fdatasync once a second), %d s take, median of %d: CPU %.3f s synced, "
                    "%.3f s without; ratio %.3f" % (s["seconds"], s["runs"], s["synced_median_s"],
                                                    s["unsynced_median_s"], s["ratio"]))
    elif s:
        rows.append("6. Durability: " + s.get("error", "?"))
    rc = r.get("recovery", {})
    if "ours" in rc:
        rows.append("7. Recovering a %d s take at the next start (%.0f MB WAV):   wall s   CPU s" % (
            rc["take_s"], rc["wav_bytes"] / 1e6))
        rows.append("   ours (find, mend, encode)                  %7.3f %7.3f" % (rc["ours"]["wall_s"],
                                                                                  rc["ours"]["cpu_s"]))
        for name in ("gst_launch", "ffmpeg"):
            rows.append("   %-42s %7.3f %7.3f" % (name + " (encode only)", rc[name]["wall_s"], rc[name]["cpu_s"]))
    elif rc:
        rows.append("7. Recovery: " + rc.get("error", "?"))
    return "\n".join(rows)


def main():
    record_bench, recovery_bench, results_path = sys.argv[1:4]
    seconds = int(os.environ.get("BENCH_DURABILITY_SECONDS", "30"))
    runs = int(os.environ.get("BENCH_DURABILITY_RUNS", "3"))
    take = int(os.environ.get("BENCH_RECOVERY_SECONDS", "600"))
    results = {"machine": machine()}
    daemon, children = Daemon(), Children()
    work = tempfile.mkdtemp(prefix="tombrello-bench-durability-")
    try:
        daemon.start()
        children.start(["parec", "--latency-msec=10", "-d", MONITOR])
        play_signal(children, seconds * runs * 2 + 120)
        log("bench: durability ...")
        results["sync"] = bench_sync_cost(record_bench, work, seconds, runs)
        log("bench: recovery ...")
        results["recovery"] = bench_recovery(recovery_bench, work, take)
    finally:
        children.end_all()
        daemon.stop()
        shutil.rmtree(work, ignore_errors=True)
    save_results(results, results_path, table(results))


if __name__ == "__main__":
    main()
