// Test signals with a known time line: a linear frequency sweep played into
// a sink on the system clock, so that the test knows which moment of the
// sweep the server renders at any CLOCK_MONOTONIC time; and the means to
// find where a stretch of a recorded file lies in that sweep.
#pragma once

#include <gst/gst.h>

#include <QString>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int kSweepRate = 44100; // the test server's own rate: no resampling anywhere

// The sweep's sample at `seconds` (amplitude 0.5): 300 Hz rising to
// 6000 Hz over kSweepSeconds, then the same again.
constexpr double kSweepSeconds = 30.0;
float SweepSample(double seconds);

class SweepPlayer {
public:
    explicit SweepPlayer(std::string sink);
    ~SweepPlayer();
    SweepPlayer(const SweepPlayer &) = delete;
    SweepPlayer &operator=(const SweepPlayer &) = delete;

    // Plays (loops) until the object goes; false with the reason in *error.
    bool Start(std::string *error);
    // Measures when the sweep really reaches `monitor`: a client reading it
    // with 5 ms latency has each stretch in hand at most a few ms after the
    // server delivered it, so the earliest arrival against the stretch's
    // place in the sweep tells the delivery time. The player's own sync is
    // off by tens of ms, depending on its buffers. The reader stays until
    // the object goes, so that the delivery can be measured again around
    // any moment: PipeWire's graph on a busy machine slips by tens of ms
    // within seconds.
    bool Calibrate(const std::string &monitor, std::string *error);
    // Seconds into the sweep that the monitor delivers at `monotonicUs`
    // (its delivery measured within 0.3 s of that moment).
    double SweepTimeAt(gint64 monotonicUs) const;
    // When (CLOCK_MONOTONIC microseconds) the monitor delivered what
    // `audio[from, from + length)` holds, found in what the reader heard
    // within a second of `near`; -1 if it is not there. This needs no
    // model of the sweep's delivery: on a busy PipeWire the line at times
    // skips ahead in the sweep by tens of ms.
    gint64 HeardAt(const std::vector<float> &audio, size_t from, size_t length, gint64 near) const;

private:
    // Seconds into the sweep by the player's sync alone.
    double PlayedAt(gint64 monotonicUs) const;
    // A low delay (an eighth of the way up) from the player's sync to a delivery seen by the
    // reader at [from, until], each stretch searched within `width` seconds
    // of where the start's delay puts it; NaN when too few were found.
    double DeliveryDelay(gint64 from, gint64 until, size_t skip, double width) const;
    void Follow(int fd, pid_t pid);

    std::string m_sink;
    GstElement *m_pipeline = nullptr;
    guint64 m_frames = 0; // streaming thread
    double m_delay = 0.0; // seconds from the player's sync to the delivery
    // The reader's audio and arrivals (time, samples in hand).
    mutable std::mutex m_lock;
    std::vector<float> m_heard;
    std::vector<std::pair<gint64, size_t>> m_arrivals;
    std::atomic<bool> m_following{false};
    std::thread m_follower;
};

// Decodes a file to mono float at `rate` (ffmpeg); empty on failure.
std::vector<float> DecodeMono(const QString &file, int rate = kSweepRate);

// Where `audio[from, from + length)` is found in `haystack[lo, hi)`, by
// normalised cross-correlation; *score is the match (1.0: the same).
size_t BestMatch(const std::vector<float> &haystack, size_t lo, size_t hi, const std::vector<float> &audio, size_t from,
                 size_t length, double *score);

// Where `audio[from, from + length)` lies in the sweep, in seconds, searched
// within [earliest, latest] by cross-correlation; NaN without a clear match.
double LocateInSweep(const std::vector<float> &audio, size_t from, size_t length, double earliest, double latest);
