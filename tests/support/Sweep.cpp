/*
 * Produces a looping linear sweep whose timing is known and measures where recorded audio falls in
 * it. SweepPlayer feeds the sweep through a GStreamer appsrc into pulsesink on the monotonic
 * system clock. A parec reader thread (Follow) logs what the monitor delivers, with the time of
 * each read. The test calls Start, then Calibrate, which estimates the delay from the player's
 * clock to delivery. After that, SweepTimeAt and HeardAt map monotonic times to sweep positions
 * and recorded stretches back to delivery times. m_lock guards m_heard and m_arrivals, which the
 * reader thread writes and the queries read. LocateInSweep and BestMatch do the cross-correlation.
 */
#include "support/Sweep.h"

#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace {
constexpr double kLowHz = 300.0;
constexpr double kHighHz = 6000.0;
// 44100 / 100 = 441 frames for each pushed buffer.
constexpr guint64 kChunkFrames = kSweepRate / 100; // 10 ms

gint16 ToS16(double value)
{
    // The upper clamp makes +1.0 map to 32767 rather than overflowing to 32768; -1.0 maps to
    // -32768.
    return gint16(std::lround(std::clamp(value, -1.0, 32767.0 / 32768.0) * 32768.0));
}
} // namespace

float SweepSample(double seconds)
{
    const double t = std::fmod(seconds, kSweepSeconds);
    // Phase is the integral of a frequency rising linearly from 300 Hz; at t = 30 it is 9000 +
    // 5700 * 30 / 2 = 94500 cycles, and the frequency has reached 6000 Hz. After fmod, each 30 s
    // restarts at 300 Hz.
    const double phase = kLowHz * t + (kHighHz - kLowHz) * t * t / (2.0 * kSweepSeconds);
    return float(0.5 * std::sin(2.0 * std::numbers::pi * phase));
}

SweepPlayer::SweepPlayer(std::string sink) : m_sink(std::move(sink)) {}

SweepPlayer::~SweepPlayer()
{
    // Clearing the flag first lets Follow leave within its 100 ms poll; it is joined before the
    // pipeline goes.
    m_following = false;
    if (m_follower.joinable())
        m_follower.join();
    if (!m_pipeline)
        return;
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
}

bool SweepPlayer::Start(std::string *error)
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    GError *parseError = nullptr;
    const std::string description =
        "appsrc name=sweep format=time caps=audio/x-raw,format=S16LE,layout=interleaved,channels=1,rate=" +
        std::to_string(kSweepRate) +
        " ! pulsesink name=out sync=true latency-time=10000 buffer-time=200000 device=" + m_sink;
    // m_sink is appended to the pipeline text as it stands.
    m_pipeline = gst_parse_launch(description.c_str(), &parseError);
    if (!m_pipeline) {
        *error = parseError ? parseError->message : "cannot build the sweep player";
        g_clear_error(&parseError);
        return false;
    }
    // The system clock is CLOCK_MONOTONIC, the clock the test reads.
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), clock);
    gst_object_unref(clock);
    GstElement *source = gst_bin_get_by_name(GST_BIN(m_pipeline), "sweep");
    GstAppSrcCallbacks callbacks{};
    // Runs on the streaming thread, the only place that touches m_frames, and fills 441 mono S16
    // frames (882 bytes).
    callbacks.need_data = [](GstAppSrc *src, guint, gpointer data) {
        auto *self = static_cast<SweepPlayer *>(data);
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, kChunkFrames * 2, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        auto *samples = reinterpret_cast<gint16 *>(map.data);
        for (guint64 i = 0; i < kChunkFrames; ++i)
            samples[i] = ToS16(SweepSample(double(self->m_frames + i) / kSweepRate));
        gst_buffer_unmap(buffer, &map);
        // Timestamps count from zero in frames, e.g. m_frames = 441 gives a PTS of 10 ms, so
        // running time equals sweep time by the player's sync.
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(self->m_frames, GST_SECOND, kSweepRate);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(kChunkFrames, GST_SECOND, kSweepRate);
        self->m_frames += kChunkFrames;
        gst_app_src_push_buffer(src, buffer);
    };
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, this, nullptr);
    gst_object_unref(source);
    // Waits up to 5 s for PLAYING; on failure the pipeline stays in m_pipeline and the destructor
    // frees it.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(m_pipeline, nullptr, nullptr, 5 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS) {
        *error = "the sweep player does not start";
        return false;
    }
    return true;
}

double SweepPlayer::PlayedAt(gint64 monotonicUs) const
{
    const GstClockTime base = gst_element_get_base_time(m_pipeline);
    // Monotonic microseconds become nanoseconds, less the pipeline's base time, giving running
    // time in seconds: base + 2 s gives 2.0.
    return (double(monotonicUs) * 1000.0 - double(base)) / 1e9;
}

double SweepPlayer::SweepTimeAt(gint64 monotonicUs) const
{
    // The delivery measured around that moment, or failing that the one
    // measured at the start.
    const double local = DeliveryDelay(monotonicUs - 300000, monotonicUs + 300000, 0, 0.3);
    // Less than five matches near that moment falls back to the calibrated m_delay.
    const double delay = std::isnan(local) ? m_delay : local;
    return std::fmod(PlayedAt(monotonicUs) - delay, kSweepSeconds);
}

// A client reading with 5 ms latency has each stretch in hand at most a few
// ms after the server delivered it, so the earliest arrival against the
// stretch's place in the sweep tells the delivery time.
double SweepPlayer::DeliveryDelay(gint64 from, gint64 until, size_t skip, double width) const
{
    // 882 samples, a 20 ms stretch.
    constexpr size_t kStretch = kSweepRate / 50;
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<double> delays;
    for (const auto &[when, have] : m_arrivals) {
        // Skips arrivals outside the window and reads holding fewer than skip + one stretch of
        // samples, and stops collecting after 40 delays.
        if (when < from || when > until || have < skip + kStretch || delays.size() >= 40)
            continue;
        // Where the current m_delay predicts the newest stretch; m_delay is 0 before calibration,
        // hence the wider width then.
        const double expected = std::fmod(PlayedAt(when) - m_delay, kSweepSeconds);
        // The stretch is the last 882 samples in hand at that read.
        const double at = LocateInSweep(m_heard, have - kStretch, kStretch, expected - width, expected + width);
        if (!std::isnan(at))
            delays.push_back(PlayedAt(when) - (at + double(kStretch) / kSweepRate));
    }
    if (delays.size() < 5)
        return std::nan("");
    // The least delayed arrivals tell the delivery; the very least may be
    // a stretch matched in the wrong place.
    std::sort(delays.begin(), delays.end());
    // With 40 delays this takes index 5, the sixth smallest.
    return delays[delays.size() / 8];
}

size_t BestMatch(const std::vector<float> &haystack, size_t lo, size_t hi, const std::vector<float> &audio, size_t from,
                 size_t length, double *score)
{
    *score = -1.0;
    size_t bestAt = lo;
    // A stretch past the end of `audio` gives position `lo` with score -1.
    if (from + length > audio.size())
        return bestAt;
    double signal = 0.0;
    for (size_t i = 0; i < length; ++i)
        signal += double(audio[from + i]) * audio[from + i];
    // Offsets stop where the stretch would run past `hi` or the end of `haystack`.
    for (size_t k = lo; k + length <= std::min(hi, haystack.size()); ++k) {
        double sum = 0.0, energy = 0.0;
        for (size_t i = 0; i < length; ++i) {
            sum += double(audio[from + i]) * haystack[k + i];
            energy += double(haystack[k + i]) * haystack[k + i];
        }
        // Cosine similarity of the two stretches; the floor avoids dividing by zero on silence.
        // The strict > keeps the earliest of equal scores.
        const double match = sum / std::sqrt(std::max(signal * energy, 1e-12));
        if (match > *score) {
            *score = match;
            bestAt = k;
        }
    }
    return bestAt;
}

gint64 SweepPlayer::HeardAt(const std::vector<float> &audio, size_t from, size_t length, gint64 near) const
{
    if (from + length > audio.size() || length == 0)
        return -1;
    double energy = 0.0;
    for (size_t i = from; i < from + length; ++i)
        energy += double(audio[i]) * audio[i];
    // Mean square below 0.001 counts as silence; the sweep itself has a mean square of about
    // 0.125.
    if (energy < 1e-3 * double(length)) // silence matches anywhere
        return -1;
    std::lock_guard<std::mutex> hold(m_lock);
    // The reader's samples that arrived within a second of `near`.
    size_t lo = SIZE_MAX, hi = 0;
    for (const auto &[when, have] : m_arrivals) {
        if (when < near - 1000000 || when > near + 1000000)
            continue;
        lo = std::min(lo, have);
        hi = std::max(hi, have);
    }
    // No reads near `near`, or too few samples among them to hold the stretch.
    if (lo == SIZE_MAX || hi < lo + length)
        return -1;
    // Counts are taken at the end of each read, so the search starts 4410 samples (0.1 s) earlier
    // to cover samples delivered just before the window.
    lo = lo > kSweepRate / 10 ? lo - kSweepRate / 10 : 0;
    double best = 0.0;
    const size_t bestAt = BestMatch(m_heard, lo, hi, audio, from, length, &best);
    // The same samples match almost exactly; a stretch the reader missed
    // matches its neighbours in the sweep far less well.
    if (best < 0.97)
        return -1;
    // The least delayed arrival that held the stretch's first sample.
    gint64 delivered = G_MAXINT64;
    for (const auto &[when, have] : m_arrivals) {
        // Each read that passed bestAt within 8820 samples (0.2 s) dates bestAt by backing off the
        // samples after it. For example, have - bestAt = 441 subtracts 10000 µs. The earliest such
        // date wins.
        if (have > bestAt && have < bestAt + kSweepRate / 5)
            delivered = std::min(delivered, when - gint64(double(have - bestAt) * 1e6 / kSweepRate));
    }
    return delivered == G_MAXINT64 ? -1 : delivered;
}

void SweepPlayer::Follow(int fd, pid_t pid)
{
    std::string pending;
    while (m_following) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms timeout lets the loop see m_following cleared even when nothing arrives.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char chunk[8192];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        // Time is taken right after the read, so each arrival is timed as closely as the read
        // allows.
        const gint64 now = g_get_monotonic_time();
        if (got <= 0)
            break;
        pending.append(chunk, size_t(got));
        std::lock_guard<std::mutex> hold(m_lock);
        // Decodes little-endian S16 pairs; an odd trailing byte waits in `pending` for the next
        // read.
        for (; pending.size() >= 2; pending.erase(0, 2))
            m_heard.push_back(float(gint16(guint8(pending[0]) | (guint8(pending[1]) << 8))) / 32768.0f);
        // Each entry pairs the read's time with the total samples heard so far.
        m_arrivals.emplace_back(now, m_heard.size());
    }
    close(fd);
    if (pid > 0)
        EndChild(pid);
}

bool SweepPlayer::Calibrate(const std::string &monitor, std::string *error)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "no pipe";
        return false;
    }
    SpawnSetup setup;
    setup.stdoutFd = fds[1];
    const pid_t pid = Spawn({"parec", "--latency-msec=5", "--raw", "--format=s16le", "--channels=1",
                             "--rate=" + std::to_string(kSweepRate), "-d", monitor},
                            setup);
    // The parent drops the write end so that the read end reaches EOF once parec exits.
    close(fds[1]);
    m_following = true;
    m_follower = std::thread([this, fd = fds[0], pid] { Follow(fd, pid); });
    // Three seconds of reads give DeliveryDelay enough arrivals to work with.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The first half second lets the stream settle.
    const double delay = DeliveryDelay(0, G_MAXINT64, kSweepRate / 2, 0.15);
    if (std::isnan(delay)) {
        std::lock_guard<std::mutex> hold(m_lock);
        *error = "the sweep does not reach " + monitor + " (" + std::to_string(m_arrivals.size()) + " reads, " +
                 std::to_string(m_heard.size()) + " samples)";
        return false;
    }
    // m_delay starts at 0, so a first calibration sets it to the measured delay.
    m_delay += delay;
    return true;
}

std::vector<float> DecodeMono(const QString &file, int rate)
{
    const Outcome decoded = Run({"ffmpeg", "-v", "error", "-i", file.toStdString(), "-ac", "1", "-ar",
                                 std::to_string(rate), "-f", "f32le", "-"});
    if (!decoded.Ok())
        return {};
    // A trailing partial float from ffmpeg's output is dropped.
    std::vector<float> samples(decoded.out.size() / sizeof(float));
    std::memcpy(samples.data(), decoded.out.data(), samples.size() * sizeof(float));
    return samples;
}

double LocateInSweep(const std::vector<float> &audio, size_t from, size_t length, double earliest, double latest)
{
    if (from + length > audio.size() || latest < earliest)
        return std::nan("");
    // earliest 1.0 and latest 1.3 give first = 44100 and count = 13231 offsets, with a reference
    // of count + length samples.
    earliest = std::max(earliest, 0.0);
    const size_t first = size_t(earliest * kSweepRate);
    const size_t count = size_t((latest - earliest) * kSweepRate) + 1;
    std::vector<float> reference(count + length);
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] = SweepSample(double(first + i) / kSweepRate);
    double best = 0.0, bestEnergy = 1.0;
    size_t bestAt = 0;
    double signalEnergy = 0.0;
    for (size_t i = 0; i < length; ++i)
        signalEnergy += double(audio[from + i]) * audio[from + i];
    for (size_t k = 0; k < count; ++k) {
        double sum = 0.0, energy = 0.0;
        for (size_t i = 0; i < length; ++i) {
            sum += double(audio[from + i]) * reference[k + i];
            energy += double(reference[k + i]) * reference[k + i];
        }
        // Compares sum / sqrt(energy) across offsets without dividing; k == 0 seeds the best even
        // when its sum is negative.
        if (sum > best * std::sqrt(energy / bestEnergy) || k == 0) {
            best = sum;
            bestEnergy = energy;
            bestAt = k;
        }
    }
    // A clear match explains most of the stretch (normalised correlation).
    const double score = best / std::sqrt(std::max(signalEnergy * bestEnergy, 1e-12));
    // Below 0.7 normalised correlation, the stretch is taken as not found.
    if (score < 0.7)
        return std::nan("");
    return double(first + bestAt) / kSweepRate;
}
