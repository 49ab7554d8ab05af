"""What keeping a take costs, and how quickly Stop gives the dialog back.

  - the temporary WAV's growth per hour of recording (16-bit PCM: 635 MB/h
    at 44.1 kHz stereo) and the file system of the folder it is in;
  - Stop's time back to the user and to a finished file, median and worst of
    20 takes, on a warm source (kept awake by a low-latency reader) and on a
    cold one (an idle null sink whose first buffer comes late).

Called by run_bench.py on its private sound server; the peers run the same
take in the same run: gst-launch-1.0 and ffmpeg writing 16-bit WAV.
"""
import os
import subprocess
import time

import run_bench as rb

COLD_SINK = "tombrello_cold"
COLD_DESCRIPTION = "TombrelloCold"  # one word: module arguments split at blanks


def private_env(work, **extra):
    """The recorder's temporary WAV and Trash in the benchmark's own folder."""
    return dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"), XDG_DATA_HOME=os.path.join(work, "data"),
                **extra)


def folder_type(path):
    r = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return r.stdout.strip() or "?"


def wav_growth(record_bench, work, seconds=20):
    """MB per hour of the temporary WAV, ours beside the peers' WAV."""
    out = os.path.join(work, "growth.wma")
    ours = rb.run_measured([record_bench, "record", str(seconds), out], env=private_env(work))
    line = rb.bench_line(ours["stdout"]) or {}
    wav = line.get("temp_wav", "")
    result = {"seconds": seconds, "temp_wav": wav}
    if wav and os.path.exists(wav):
        d = rb.decoded(wav) or {}
        audio_s = d.get("seconds") or seconds
        result["ours_mb_per_hour"] = os.path.getsize(wav) / audio_s * 3600 / 1e6
        result["folder_fs"] = folder_type(os.path.dirname(wav))
        result["codec"] = (rb.ffprobe(wav) or {}).get("codec")
    gst_out = os.path.join(work, "gst.wav")
    rb.run_measured(["gst-launch-1.0", "-q", "-e", "pulsesrc", "device=" + rb.MONITOR, "!", "audioconvert", "!",
                     "audio/x-raw,format=S16LE", "!", "wavenc", "!", "filesink", "location=" + gst_out],
                    seconds, interrupt=True)
    ff_out = os.path.join(work, "ffmpeg.wav")
    rb.run_measured(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "pulse", "-i",
                     rb.MONITOR, "-t", str(seconds), "-c:a", "pcm_s16le", ff_out])
    for name, path in (("gst_launch", gst_out), ("ffmpeg", ff_out)):
        d = rb.decoded(path) if os.path.exists(path) else None
        if d and d.get("seconds"):
            result[name + "_mb_per_hour"] = os.path.getsize(path) / d["seconds"] * 3600 / 1e6
    return result


def stop_times(record_bench, work, device, label, takes=20, take_ms=1000):
    folder = os.path.join(work, "stop-" + label)
    os.makedirs(folder, exist_ok=True)
    env = private_env(work, BENCH_DEVICE=device)
    p = subprocess.run([record_bench, "takes", str(takes), folder, str(take_ms)], capture_output=True, text=True,
                       env=env)
    line = rb.bench_line(p.stdout)
    if not line:
        return {"error": "record_bench takes printed nothing (status %d)" % p.returncode}
    back = [t["stop_ms"] for t in line["takes"]]
    finished = [t.get("finished_ms", t["stop_ms"]) for t in line["takes"]]
    playable = sum(1 for t in line["takes"] if t.get("playable"))
    return {"stop_ms": rb.median_worst(back), "finished_ms": rb.median_worst(finished), "playable": playable,
            "takes": takes, "target_met": max(back) < 100}


def bench(record_bench, work):
    result = {"growth": wav_growth(record_bench, work)}
    result["warm"] = stop_times(record_bench, work, rb.DESCRIPTION, "warm")
    module = subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=" + COLD_SINK,
                             "sink_properties=device.description=\"%s\"" % COLD_DESCRIPTION],
                            capture_output=True, text=True).stdout.strip()
    try:
        time.sleep(3)  # let the new sink fall idle
        result["cold"] = stop_times(record_bench, work, COLD_DESCRIPTION, "cold")
    finally:
        if module:
            subprocess.run(["pactl", "unload-module", module], stdout=subprocess.DEVNULL)
    return result


def table(r):
    g = r.get("growth", {})

    def mb(key):
        v = g.get(key)
        return "%.0f MB/h" % v if v else "-"

    rows = ["Take safety",
            "  temporary WAV growth      ours %s (%s, %s on %s)   gst-launch %s   ffmpeg %s"
            % (mb("ours_mb_per_hour"), g.get("codec", "?"), g.get("temp_wav", "?"), g.get("folder_fs", "?"),
               mb("gst_launch_mb_per_hour"), mb("ffmpeg_mb_per_hour"))]
    for name in ("warm", "cold"):
        s = r.get(name, {})
        if "error" in s:
            rows.append("  Stop, %s source: %s" % (name, s["error"]))
            continue
        rows.append("  Stop, %s source (%d takes)  back to the user: median %.1f ms, worst %.1f ms;"
                    "  file finished: median %.1f ms, worst %.1f ms;  playable %d/%d"
                    % (name, s["takes"], s["stop_ms"]["median"], s["stop_ms"]["worst"], s["finished_ms"]["median"],
                       s["finished_ms"]["worst"], s["playable"], s["takes"]))
    return "\n".join(rows)
