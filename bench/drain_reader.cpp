// A reference reader for the capture bench: one thread that sleeps to the
// next 50 ms boundary, lets a private libpulse main loop take whatever the
// server sent meanwhile, and drains the stream, taking each sample's peak
// as a level meter would. The server sends a record stream's audio in the
// chunks its source runs at (10 ms when another client asks for that), and
// a reader that waits on the socket wakes for each; this one wakes 20 times
// a second whatever the chunks. What it costs is the floor a capture of
// 50 ms buffers could reach.
//
//   drain_reader <source> <seconds> [period ms]
//
// Prints the audio it read, its wake-ups and its CPU on stderr; exits 1
// when the server or the stream fails.
#include <pulse/pulseaudio.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

struct Loop {
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop{pa_mainloop_new(), &pa_mainloop_free};
    pa_mainloop_api *Api() { return pa_mainloop_get_api(loop.get()); }
    void WaitOnce() { pa_mainloop_iterate(loop.get(), 1, nullptr); }
    // Everything that is ready, without waiting for more.
    void TakePending()
    {
        while (pa_mainloop_iterate(loop.get(), 0, nullptr) > 0) {
        }
    }
};

double CpuSeconds(const rusage &usage)
{
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void AddPeriod(timespec &at, long periodNs)
{
    at.tv_nsec += periodNs;
    while (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: drain_reader <source> <seconds> [period ms]\n");
        return 2;
    }
    const char *source = argv[1];
    const double seconds = std::atof(argv[2]);
    const long periodMs = argc > 3 ? std::atol(argv[3]) : 50;

    Loop loop;
    pa_context *context = pa_context_new(loop.Api(), "drain_reader");
    pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            return 1;
        loop.WaitOnce();
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
    pa_stream *stream = pa_stream_new(context, "drain_reader", &spec, nullptr);
    const auto fragment = static_cast<uint32_t>(pa_usec_to_bytes(pa_usec_t(periodMs) * 1000, &spec));
    const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), fragment};
    pa_stream_connect_record(stream, source, &attr, PA_STREAM_ADJUST_LATENCY);
    while (pa_stream_get_state(stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            return 1;
        loop.WaitOnce();
    }

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long periods = long(seconds * 1000.0) / periodMs;
    long long bytes = 0;
    int peak = 0;
    for (long i = 0; i < periods; ++i) {
        AddPeriod(next, periodMs * 1000000L);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        loop.TakePending();
        while (pa_stream_readable_size(stream) > 0) {
            const void *data = nullptr;
            size_t size = 0;
            if (pa_stream_peek(stream, &data, &size) < 0)
                return 1;
            for (size_t k = 0; data && k < size / sizeof(short); ++k)
                peak = std::max(peak, std::abs(int(static_cast<const short *>(data)[k])));
            bytes += static_cast<long long>(size);
            pa_stream_drop(stream);
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "drain_reader: %.2f s of audio in %ld wake-ups, peak %d, CPU %.3f s, %ld + %ld switches\n",
                 double(bytes) / pa_frame_size(&spec) / spec.rate, periods, peak, CpuSeconds(usage), usage.ru_nvcsw,
                 usage.ru_nivcsw);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_context_disconnect(context);
    pa_context_unref(context);
    return 0;
}
