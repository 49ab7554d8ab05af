#include "platform/pulse/LineSource.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiosrc.h>
#include <poll.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pulse {
namespace {

constexpr char kTypeName[] = "TombrelloLineSource";
// The clock: where the source's audio stands against the monotonic clock,
// taken from the server's account of the stream at every step. A sound
// server's account jitters by a few milliseconds and now and then jumps
// for one answer; the clock follows it a part at a time (the first answers
// of a run, which start from a guess, are averaged), and a jump only once
// the answers after it agree with it (a source that really lost or skipped
// audio).
constexpr double kFollowShare = 1.0 / 8;
constexpr double kJumpSeconds = 0.010;
// Only fresh answers count, one a step at most, and on PipeWire one in two
// steps on most runs: three agree within 150 to 300 ms of audio lost.
constexpr int kAnswersForAJump = 3;
// A step wakes this long after the server's block is due, so that a block
// that comes a little late still finds it waiting...
constexpr gint64 kWakeMarginUs = 3000;
// ...and a step that found its audio waiting wakes this much earlier the
// next time, so that the steps keep close behind the blocks and the audio
// does not wait in the socket for most of a step.
constexpr gint64 kCreepUs = 250;
// The longest single wait for the server: a step that is to end (a state
// change) or a server that went away is noticed within it.
constexpr int kWaitForServerUs = 100000;
// How long connecting and opening the stream may take.
constexpr gint64 kConnectTimeoutUs = 5 * G_USEC_PER_SEC;
constexpr int kMaxDispatchTurns = 64;

// The capture's state, behind two locks. `server` is held by whichever
// thread works with the server connection (the capture thread while
// running, the element's state changes otherwise) and let go while that
// thread waits. `shared` guards what any thread may read (the names and
// the clock's figures) and is never held while waiting for anything.
struct Reader {
    std::mutex server;
    pa_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    bool polling = false; // the loop waits in poll, the lock let go
    bool corked = false;
    std::vector<guint8> queue; // drained from the server, not yet read, from queueStart
    size_t queueStart = 0;
    gint64 stepUs = 0;
    gint64 nextWakeUs = 0;
    bool errorPosted = false;
    pa_operation *timingAsked = nullptr;
    gint64 timingAskedUs = 0;
    guint64 drainedFrames = 0; // since the stream started flowing
    int disagreeing = 0;       // answers in a row far from the clock
    int answers = 0;           // since the stream started flowing
    bool answered = false;     // an answer came that is not noted yet

    std::mutex shared;
    std::condition_variable woken;
    std::string device;
    std::string current;
    std::string clientName;
    bool moveWanted = false;
    bool stopping = false; // a read under way is to return
    bool playing = false;
    // The clock's figures: the frames the source has captured since the
    // stream started flowing are the monotonic clock's time in frames plus
    // `offset`; `served` of them went into the ring.
    bool timed = false;
    guint rate = 0;
    guint frameBytes = 0;
    double offset = 0;
    guint64 served = 0;

    size_t Queued() const { return queue.size() - queueStart; }
};

// Whether the read under way is to return; the request is used up by it
// (the ring reads again only once it is started again).
bool TakeStop(Reader &r)
{
    std::lock_guard<std::mutex> hold(r.shared);
    return std::exchange(r.stopping, false);
}

struct LineSource {
    GstAudioSrc parent;
    Reader *reader;
};

struct LineSourceClass {
    GstAudioSrcClass parent;
};

enum { kPropDevice = 1, kPropCurrentDevice, kPropClientName };

GstStaticPadTemplate g_srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-raw, format=(string){ S16LE, F32LE }, layout=(string)interleaved, "
                                            "rate=(int)[ 1, 384000 ], channels=(int)2, channel-mask=(bitmask)0x3; "
                                            "audio/x-raw, format=(string){ S16LE, F32LE }, layout=(string)interleaved, "
                                            "rate=(int)[ 1, 384000 ], channels=(int)1"));

GstElementClass *g_parentClass = nullptr;

LineSource *Self(gpointer object)
{
    return reinterpret_cast<LineSource *>(object);
}

Reader &ReaderOf(gpointer object)
{
    return *Self(object)->reader;
}

// The main loop's poll: lets go of the server lock while it waits, so that
// state changes and a move can reach the connection meanwhile.
int PollLettingGo(struct pollfd *fds, unsigned long count, int timeoutMs, void *data)
{
    if (timeoutMs == 0)
        return poll(fds, count, 0);
    auto *reader = static_cast<Reader *>(data);
    reader->polling = true;
    reader->server.unlock();
    const int result = poll(fds, count, timeoutMs);
    reader->server.lock();
    reader->polling = false;
    return result;
}

// One wait of at most `timeoutUs` for the server, then whatever came.
bool Turn(Reader &r, int timeoutUs)
{
    return pa_mainloop_prepare(r.loop, timeoutUs) >= 0 && pa_mainloop_poll(r.loop) >= 0 &&
           pa_mainloop_dispatch(r.loop) >= 0;
}

template <typename Done> bool Await(Reader &r, Done done)
{
    const gint64 deadline = g_get_monotonic_time() + kConnectTimeoutUs;
    while (!done()) {
        if (g_get_monotonic_time() >= deadline || !Turn(r, kWaitForServerUs))
            return false;
    }
    return true;
}

bool AwaitOperation(Reader &r, pa_operation *operation)
{
    if (!operation)
        return false;
    const bool done = Await(r, [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    pa_operation_unref(operation);
    return done;
}

void Forget(pa_operation *operation)
{
    if (operation)
        pa_operation_unref(operation);
}

void NoteCurrentDevice(LineSource *self, pa_stream *stream)
{
    const char *name = pa_stream_get_device_name(stream);
    Reader &r = *self->reader;
    {
        std::lock_guard<std::mutex> hold(r.shared);
        const std::string now = name ? name : "";
        if (now == r.current)
            return;
        r.current = now;
    }
    g_object_notify(G_OBJECT(self), "current-device");
}

void OnMoved(pa_stream *stream, void *data)
{
    NoteCurrentDevice(static_cast<LineSource *>(data), stream);
}

double FramesAt(gint64 us, guint rate)
{
    return static_cast<double>(us) * rate / G_USEC_PER_SEC;
}

// The server answered where the stream stands; the answer is noted once
// the audio that came with it has been taken in (see Drain).
void Answered(pa_stream *, int success, void *data)
{
    static_cast<Reader *>(data)->answered = success != 0;
}

// One answer of the server's about the stream: the frames the source has
// captured, drained or still on their way, as of now (the account counts
// the answer's time on its way). Noted once: the same answer read again
// later would be behind by the time that passed since.
void NoteWhereTheAudioStands(Reader &r)
{
    pa_usec_t pendingUs = 0;
    int negative = 0;
    if (pa_stream_get_latency(r.stream, &pendingUs, &negative) != 0)
        return;
    const gint64 now = g_get_monotonic_time();
    std::lock_guard<std::mutex> hold(r.shared);
    if (r.rate == 0)
        return;
    const double pending = negative ? 0.0 : FramesAt(static_cast<gint64>(pendingUs), r.rate);
    const double measured = static_cast<double>(r.drainedFrames) + pending - FramesAt(now, r.rate);
    const double off = measured - r.offset;
    const bool far = std::abs(off) >= kJumpSeconds * r.rate;
    if (r.answers == 0 || (far && ++r.disagreeing >= kAnswersForAJump)) {
        r.offset = measured;
        r.disagreeing = 0;
    } else if (!far) {
        r.offset += off * std::max(kFollowShare, 1.0 / (r.answers + 1));
        r.disagreeing = 0;
    }
    ++r.answers;
}

// Once a run: until the server's first answer, the stream's first frame
// is taken to have been captured as it started flowing, now.
void StartTheClock(Reader &r)
{
    std::lock_guard<std::mutex> hold(r.shared);
    if (r.timed)
        return;
    r.offset = -FramesAt(g_get_monotonic_time(), r.rate);
    r.answers = 0;
    r.disagreeing = 0;
    r.timed = true;
}

// Asked once a step, the server's answer comes in with the next step's
// audio and wakes nobody. One question at a time: a step that waits for
// its audio would otherwise be woken by each answer and ask again.
void AskWhereTheAudioStands(Reader &r)
{
    const gint64 now = g_get_monotonic_time();
    if (r.timingAsked && pa_operation_get_state(r.timingAsked) == PA_OPERATION_RUNNING)
        return;
    if (now - r.timingAskedUs < r.stepUs / 2)
        return;
    if (r.timingAsked)
        pa_operation_unref(r.timingAsked);
    r.timingAsked = pa_stream_update_timing_info(r.stream, Answered, &r);
    r.timingAskedUs = now;
}

void ForgetTheQuestion(Reader &r)
{
    if (r.timingAsked) {
        pa_operation_cancel(r.timingAsked);
        pa_operation_unref(r.timingAsked);
        r.timingAsked = nullptr;
    }
}

// Takes in everything the server has sent, without waiting, notes the
// server's answer that came with it, and asks again for the clock.
void Drain(Reader &r)
{
    for (int turn = 0; turn < kMaxDispatchTurns && pa_mainloop_iterate(r.loop, 0, nullptr) > 0; ++turn) {
    }
    const void *data = nullptr;
    size_t bytes = 0;
    while (pa_stream_peek(r.stream, &data, &bytes) == 0 && bytes > 0) {
        // A hole in the stream is silence, so that the audio after it keeps its time.
        if (data)
            r.queue.insert(r.queue.end(), static_cast<const guint8 *>(data), static_cast<const guint8 *>(data) + bytes);
        else
            r.queue.resize(r.queue.size() + bytes, 0);
        r.drainedFrames += bytes / r.frameBytes;
        pa_stream_drop(r.stream);
    }
    if (std::exchange(r.answered, false))
        NoteWhereTheAudioStands(r);
    AskWhereTheAudioStands(r);
}

guint Take(Reader &r, gpointer data, guint length)
{
    std::memcpy(data, r.queue.data() + r.queueStart, length);
    r.queueStart += length;
    if (r.queueStart >= r.queue.size() / 2) {
        r.queue.erase(r.queue.begin(), r.queue.begin() + static_cast<std::ptrdiff_t>(r.queueStart));
        r.queueStart = 0;
    }
    std::lock_guard<std::mutex> hold(r.shared);
    r.served += length / r.frameBytes;
    return length;
}

// A run's end: what was drained is dropped, and the clock starts again
// with the next run (an answer asked for in this one would be read
// against the next run's audio).
void DropQueue(Reader &r)
{
    ForgetTheQuestion(r);
    r.answered = false;
    r.queue.clear();
    r.queueStart = 0;
    r.drainedFrames = 0;
    std::lock_guard<std::mutex> hold(r.shared);
    r.served = 0;
    r.timed = false;
}

void MoveIfWanted(Reader &r)
{
    std::string device;
    {
        std::lock_guard<std::mutex> hold(r.shared);
        if (!r.moveWanted)
            return;
        r.moveWanted = false;
        device = r.device;
    }
    if (!device.empty())
        Forget(pa_context_move_source_output_by_name(r.context, pa_stream_get_index(r.stream), device.c_str(), nullptr,
                                                     nullptr));
}

void SleepUntil(Reader &r, gint64 deadlineUs)
{
    std::unique_lock<std::mutex> hold(r.shared);
    const gint64 waitUs = deadlineUs - g_get_monotonic_time();
    if (waitUs > 0)
        r.woken.wait_for(hold, std::chrono::microseconds(waitUs), [&r] { return r.stopping; });
}

// The stream ended under us: the server went, or dropped the stream. Said
// once; the capture thread then steps at its own pace until it is stopped.
guint Failed(GstAudioSrc *src, Reader &r, std::unique_lock<std::mutex> &hold)
{
    if (!r.errorPosted) {
        r.errorPosted = true;
        const std::string why = pa_strerror(pa_context_errno(r.context));
        GST_ELEMENT_ERROR(src, RESOURCE, READ, ("The sound server ended the recording stream."), ("%s", why.c_str()));
    }
    hold.unlock();
    SleepUntil(r, g_get_monotonic_time() + r.stepUs);
    hold.lock();
    return guint(-1);
}

bool StreamRunning(const Reader &r)
{
    return pa_context_get_state(r.context) == PA_CONTEXT_READY && pa_stream_get_state(r.stream) == PA_STREAM_READY;
}

// The ring reads only while the element plays: a corked stream is uncorked
// here, on the capture thread, once the stream surely stands ready (a
// state change can come while the stream is still being opened, and the
// server refuses to uncork a stream that is not ready yet).
void UncorkToRead(Reader &r)
{
    if (!r.corked)
        return;
    r.corked = false;
    DropQueue(r);
    r.nextWakeUs = 0;
    Forget(pa_stream_cork(r.stream, 0, nullptr, nullptr));
}

// Fills one segment of the ring. A step's audio is taken when the step is
// due; when it has not all come, the wait is for the server's next block,
// and the steps follow the blocks from then on.
guint Read(GstAudioSrc *src, gpointer data, guint length, GstClockTime *)
{
    Reader &r = ReaderOf(src);
    std::unique_lock<std::mutex> hold(r.server);
    for (;;) {
        if (TakeStop(r)) {
            DropQueue(r);
            return guint(-1);
        }
        if (!StreamRunning(r))
            return Failed(src, r, hold);
        UncorkToRead(r);
        StartTheClock(r);
        MoveIfWanted(r);
        if (r.Queued() >= length)
            return Take(r, data, length);
        if (g_get_monotonic_time() < r.nextWakeUs) {
            hold.unlock();
            SleepUntil(r, r.nextWakeUs);
            hold.lock();
            continue;
        }
        Drain(r);
        if (r.Queued() >= length) {
            r.nextWakeUs += r.stepUs - kCreepUs;
            continue;
        }
        Turn(r, kWaitForServerUs);
        Drain(r);
        if (r.Queued() >= length)
            r.nextWakeUs = g_get_monotonic_time() + r.stepUs + kWakeMarginUs;
    }
}

// Frames captured but not yet in the ring, by the clock above. While
// paused the source captures nothing for the stream.
guint Delay(GstAudioSrc *src)
{
    Reader &r = ReaderOf(src);
    std::lock_guard<std::mutex> hold(r.shared);
    if (!r.timed || !r.playing)
        return 0;
    const double frames = FramesAt(g_get_monotonic_time(), r.rate) + r.offset - static_cast<double>(r.served);
    return static_cast<guint>(std::clamp(frames, 0.0, static_cast<double>(G_MAXUINT)));
}

// Wakes a read under way, asleep or waiting for the server, to see that it
// is to return.
void WakeTheReader(Reader &r)
{
    r.woken.notify_all();
    if (r.loop)
        pa_mainloop_wakeup(r.loop);
}

void Reset(GstAudioSrc *src)
{
    Reader &r = ReaderOf(src);
    {
        std::lock_guard<std::mutex> hold(r.shared);
        r.stopping = true;
    }
    WakeTheReader(r);
}

void CloseConnection(Reader &r)
{
    if (r.context) {
        pa_context_disconnect(r.context);
        pa_context_unref(r.context);
        r.context = nullptr;
    }
    if (r.loop) {
        pa_mainloop_free(r.loop);
        r.loop = nullptr;
    }
}

gboolean Open(GstAudioSrc *src)
{
    Reader &r = ReaderOf(src);
    std::lock_guard<std::mutex> hold(r.server);
    std::string client;
    {
        std::lock_guard<std::mutex> names(r.shared);
        client = r.clientName.empty() ? (g_get_prgname() ? g_get_prgname() : "GStreamer") : r.clientName;
    }
    r.loop = pa_mainloop_new();
    pa_mainloop_set_poll_func(r.loop, PollLettingGo, &r);
    r.context = pa_context_new(pa_mainloop_get_api(r.loop), client.c_str());
    const bool ready = r.context && pa_context_connect(r.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0 &&
                       Await(r,
                             [&r] {
                                 const pa_context_state_t state = pa_context_get_state(r.context);
                                 return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                             }) &&
                       pa_context_get_state(r.context) == PA_CONTEXT_READY;
    if (!ready) {
        const std::string why = r.context ? pa_strerror(pa_context_errno(r.context)) : "no connection";
        GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Could not connect to the sound server."), ("%s", why.c_str()));
        CloseConnection(r);
        return FALSE;
    }
    return TRUE;
}

gboolean Close(GstAudioSrc *src)
{
    Reader &r = ReaderOf(src);
    std::lock_guard<std::mutex> hold(r.server);
    CloseConnection(r);
    return TRUE;
}

bool SampleSpecOf(const GstAudioInfo &info, pa_sample_spec *spec)
{
    switch (GST_AUDIO_INFO_FORMAT(&info)) {
    case GST_AUDIO_FORMAT_S16LE:
        spec->format = PA_SAMPLE_S16LE;
        break;
    case GST_AUDIO_FORMAT_F32LE:
        spec->format = PA_SAMPLE_FLOAT32LE;
        break;
    default:
        return false;
    }
    spec->rate = static_cast<uint32_t>(GST_AUDIO_INFO_RATE(&info));
    spec->channels = static_cast<uint8_t>(GST_AUDIO_INFO_CHANNELS(&info));
    return pa_sample_spec_valid(spec) != 0;
}

// Opens the record stream, corked: the ring's first read uncorks it, and
// audio from before that would only have to be thrown away.
bool OpenStream(LineSource *self, const GstAudioRingBufferSpec &spec)
{
    Reader &r = *self->reader;
    pa_sample_spec sampleSpec{};
    if (!SampleSpecOf(spec.info, &sampleSpec))
        return false;
    pa_channel_map map;
    pa_channel_map_init_auto(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
    r.stream = pa_stream_new(r.context, "Record Stream", &sampleSpec, &map);
    if (!r.stream)
        return false;
    pa_stream_set_moved_callback(r.stream, OnMoved, self);
    std::string device;
    {
        std::lock_guard<std::mutex> hold(r.shared);
        device = r.device;
        r.moveWanted = false;
    }
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(spec.segsize);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    r.corked = true;
    if (pa_stream_connect_record(r.stream, device.empty() ? nullptr : device.c_str(), &attr, flags) < 0)
        return false;
    const bool ready = Await(r,
                             [&r] {
                                 const pa_stream_state_t state = pa_stream_get_state(r.stream);
                                 return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                             }) &&
                       pa_stream_get_state(r.stream) == PA_STREAM_READY;
    // The clock needs the server's first account of the stream's timing.
    return ready && AwaitOperation(r, pa_stream_update_timing_info(r.stream, nullptr, nullptr));
}

void CloseStream(Reader &r)
{
    DropQueue(r); // its question goes before the stream it belongs to
    if (r.stream) {
        pa_stream_set_moved_callback(r.stream, nullptr, nullptr);
        pa_stream_disconnect(r.stream);
        pa_stream_unref(r.stream);
        r.stream = nullptr;
    }
}

gboolean Prepare(GstAudioSrc *src, GstAudioRingBufferSpec *spec)
{
    LineSource *self = Self(src);
    Reader &r = *self->reader;
    std::lock_guard<std::mutex> hold(r.server);
    if (!r.context || !OpenStream(self, *spec)) {
        const std::string why = r.context ? pa_strerror(pa_context_errno(r.context)) : "no connection";
        CloseStream(r);
        GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Could not open the recording stream."), ("%s", why.c_str()));
        return FALSE;
    }
    const guint frameBytes = static_cast<guint>(GST_AUDIO_INFO_BPF(&spec->info));
    const guint rate = static_cast<guint>(GST_AUDIO_INFO_RATE(&spec->info));
    r.stepUs = static_cast<gint64>(gst_util_uint64_scale_int(static_cast<guint64>(spec->segsize) / frameBytes,
                                                             G_USEC_PER_SEC, static_cast<gint>(rate)));
    r.nextWakeUs = 0;
    r.errorPosted = false;
    {
        std::lock_guard<std::mutex> names(r.shared);
        r.rate = rate;
        r.frameBytes = frameBytes;
        r.stopping = false;
    }
    NoteCurrentDevice(self, r.stream);
    return TRUE;
}

gboolean Unprepare(GstAudioSrc *src)
{
    Reader &r = ReaderOf(src);
    std::lock_guard<std::mutex> hold(r.server);
    CloseStream(r);
    return TRUE;
}

// Playing lets the ring's reads uncork the stream (see UncorkToRead);
// pausing corks it and sends a read under way home.
void SetPlaying(LineSource *self, bool playing)
{
    Reader &r = *self->reader;
    {
        std::lock_guard<std::mutex> hold(r.shared);
        r.playing = playing;
        r.stopping = !playing;
    }
    if (playing)
        return;
    WakeTheReader(r);
    std::lock_guard<std::mutex> hold(r.server);
    if (!r.stream || r.corked || pa_stream_get_state(r.stream) != PA_STREAM_READY)
        return;
    r.corked = true;
    Forget(pa_stream_cork(r.stream, 1, nullptr, nullptr));
    // Sends the request now, as nothing turns the loop while paused; a
    // capture thread still waiting in the loop sends it itself.
    if (r.polling)
        pa_mainloop_wakeup(r.loop);
    else
        pa_mainloop_iterate(r.loop, 0, nullptr);
}

GstStateChangeReturn ChangeState(GstElement *element, GstStateChange transition)
{
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING)
        SetPlaying(Self(element), true);
    const GstStateChangeReturn result = g_parentClass->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED)
        SetPlaying(Self(element), false);
    return result;
}

void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *spec)
{
    Reader &r = ReaderOf(object);
    std::lock_guard<std::mutex> hold(r.shared);
    switch (id) {
    case kPropDevice: {
        const char *device = g_value_get_string(value);
        r.device = device ? device : "";
        r.moveWanted = true;
        break;
    }
    case kPropClientName: {
        const char *name = g_value_get_string(value);
        r.clientName = name ? name : "";
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *spec)
{
    Reader &r = ReaderOf(object);
    std::lock_guard<std::mutex> hold(r.shared);
    switch (id) {
    case kPropDevice:
        g_value_set_string(value, r.device.c_str());
        break;
    case kPropCurrentDevice:
        g_value_set_string(value, r.current.empty() ? nullptr : r.current.c_str());
        break;
    case kPropClientName:
        g_value_set_string(value, r.clientName.c_str());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void Finalize(GObject *object)
{
    delete Self(object)->reader;
    Self(object)->reader = nullptr;
    G_OBJECT_CLASS(g_parentClass)->finalize(object);
}

GParamSpec *StringProperty(const char *name, const char *blurb, GParamFlags access)
{
    return g_param_spec_string(name, name, blurb, nullptr, GParamFlags(access | G_PARAM_STATIC_STRINGS));
}

void ClassInit(gpointer klass, gpointer)
{
    g_parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    GObjectClass *object = G_OBJECT_CLASS(klass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    g_object_class_install_property(object, kPropDevice,
                                    StringProperty("device", "The sound server's source to read", G_PARAM_READWRITE));
    g_object_class_install_property(object, kPropCurrentDevice,
                                    StringProperty("current-device", "Where the stream reads now", G_PARAM_READABLE));
    g_object_class_install_property(
        object, kPropClientName, StringProperty("client-name", "The program's name on the server", G_PARAM_READWRITE));
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    element->change_state = ChangeState;
    gst_element_class_add_static_pad_template(element, &g_srcTemplate);
    gst_element_class_set_static_metadata(element, "Sound server line source", "Source/Audio",
                                          "Captures a sound server's source in steps", "Tombrello");
    GstAudioSrcClass *audio = GST_AUDIO_SRC_CLASS(klass);
    audio->open = Open;
    audio->prepare = Prepare;
    audio->unprepare = Unprepare;
    audio->close = Close;
    audio->read = Read;
    audio->delay = Delay;
    audio->reset = Reset;
}

void InstanceInit(GTypeInstance *instance, gpointer)
{
    Self(instance)->reader = new Reader;
}

GType LineSourceType()
{
    static const GType type = g_type_register_static_simple(GST_TYPE_AUDIO_SRC, kTypeName, sizeof(LineSourceClass),
                                                            ClassInit, sizeof(LineSource), InstanceInit, GTypeFlags(0));
    return type;
}

} // namespace

GstElement *MakeLineSource(const char *name)
{
    return GST_ELEMENT(g_object_new(LineSourceType(), "name", name, nullptr));
}

} // namespace pulse
