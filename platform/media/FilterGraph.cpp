#include "platform/media/FilterGraph.h"

#include "platform/media/GstFilter.h"
#include "platform/media/SourceTap.h"
#include "platform/pulse/DeviceWatch.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

namespace {
// Its debug lines (what each take got from its sources) are for the tests
// and for finding faults: QT_LOGGING_RULES="tombrello.graph.debug=true".
Q_LOGGING_CATEGORY(lcGraph, "tombrello.graph", QtInfoMsg)

// How long Stop waits for every file to be finished.
constexpr GstClockTime kStopTimeout = 5 * GST_SECOND;
constexpr GstClockTime kCatchUpTimeout = GST_SECOND;
// How far a listened stream's audio may lag its clock and still be cut by
// it: a buffer of the capture (50 ms) and a server's block or two.
constexpr GstClockTime kListeningLag = 150 * GST_MSECOND;
// How long listening waits for its stream to run: a server opens one in
// tens of milliseconds; one that takes longer is waited for no more.
constexpr gint64 kStreamStartBoundUs = 500000;

ComPtr<IUnknown> Identity(IUnknown *object)
{
    ComPtr<IUnknown> id;
    if (object)
        object->QueryInterface(IID_IUnknown, id.put_void());
    return id;
}

bool IsConnected(IPin *pin)
{
    ComPtr<IPin> peer;
    return SUCCEEDED(pin->ConnectedTo(peer.put()));
}

// The pin's pad, owned by its filter (alive while the pin is held).
GstPad *PadOf(IPin *pin, ComPtr<IGstPin> *gstPin)
{
    if (FAILED(pin->QueryInterface(IGstPin::iid, gstPin->put_void())) || !*gstPin)
        return nullptr;
    return (*gstPin)->Pad();
}

HRESULT HresultOf(const GError *error)
{
    if (error && error->domain == GST_RESOURCE_ERROR)
        return VFW_E_FILE_ERROR;
    return E_FAIL;
}

// Logs an ERROR message and says what it means for the program.
HRESULT LogError(GstMessage *message)
{
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const HRESULT hr = HresultOf(error);
    qCWarning(lcGraph).noquote() << "GStreamer error from" << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << ":"
                                 << (error ? error->message : "?") << "|" << (debug ? debug : "");
    g_clear_error(&error);
    g_free(debug);
    return hr;
}

struct MessageUnref {
    void operator()(GstMessage *m) const { gst_message_unref(m); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

using TapState = std::shared_ptr<SourceTap>;

GstPadProbeReturn OnSourceEvent(GstPadProbeInfo *info, SourceTap &tap)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        tap.SetFormat(caps);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnSourceBufferList(GstPadProbeInfo *info, SourceTap &tap)
{
    GstBufferList *list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    gst_buffer_list_foreach(
        list,
        [](GstBuffer **buffer, guint, gpointer user) -> gboolean {
            if (!static_cast<SourceTap *>(user)->Take(buffer)) {
                gst_buffer_unref(*buffer);
                *buffer = nullptr; // out of the list
            }
            return TRUE;
        },
        &tap);
    GST_PAD_PROBE_INFO_DATA(info) = list;
    return gst_buffer_list_length(list) > 0 ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstPadProbeReturn OnSourceData(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    SourceTap &tap = **static_cast<TapState *>(data);
    const GstPadProbeType type = GST_PAD_PROBE_INFO_TYPE(info);
    if (type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM)
        return OnSourceEvent(info, tap);
    if (!tap.KnowsFormat()) {
        // The format came before the tap did (the source negotiated early).
        GstCaps *caps = gst_pad_get_current_caps(pad);
        tap.SetFormat(caps);
        if (caps)
            gst_caps_unref(caps);
    }
    if (type & GST_PAD_PROBE_TYPE_BUFFER_LIST)
        return OnSourceBufferList(info, tap);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!tap.Take(&buffer))
        return GST_PAD_PROBE_DROP;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

class FilterGraph final
    : public ComObject<IGraphBuilder, IMediaControl, IMediaEventEx, IMediaEventSink, ICaptureStart> {
public:
    FilterGraph();

    HRESULT AddFilter(IBaseFilter *filter, const char *name) override;
    HRESULT RemoveFilter(IBaseFilter *filter) override;
    HRESULT Render(IPin *pin) override;

    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override { return EndStream(); }
    HRESULT StopWhenReady() override;

    HRESULT PrepareCapture() override;
    HRESULT StartCapture() override;

    HRESULT GetEvent(long *code, LONG_PTR *param1, LONG_PTR *param2, long msTimeout) override;
    HRESULT FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }
    HRESULT SetNotifyWindow(HWND hwnd, long msg, LONG_PTR instance) override;

    HRESULT Notify(long code, LONG_PTR param1, LONG_PTR param2) override;

protected:
    ~FilterGraph() override;
    HRESULT QueryExtraInterface(REFIID riid, void **ppv) override;

private:
    struct Entry {
        ComPtr<IUnknown> identity;
        ComPtr<IBaseFilter> filter;
        ComPtr<IGstFilter> gst;
        std::string name;
    };
    struct Link {
        ComPtr<IPin> out;
        ComPtr<IPin> in;
    };
    struct Tap {
        GstObjectPtr<GstPad> pad;
        gulong probe = 0;
        TapState state;
    };
    // Where a source's audio waits between StartCapture and Run.
    struct Hold {
        GstObjectPtr<GstPad> pad;
        gulong probe = 0;
        gulong reconfigure = 0;
    };
    struct Event {
        long code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    // Stopping: StopWhenReady returned; the files are being finished behind it.
    // Listening: the sources run, their audio dropped until a take begins.
    // Capturing: the sources run, their audio held until Run.
    enum class State { Stopped, Listening, Capturing, Running, Paused, Stopping };
    enum class StopPhase { FirstAudio, EndOfStream };

    Entry *Find(IUnknown *filter);
    Entry *OwnerOf(IPin *pin);
    std::string UniqueName(const char *name) const;
    void Detach(Entry &entry);
    void DisconnectPins(IBaseFilter *filter);

    bool RenderFrom(IPin *out, std::vector<IUnknown *> &path, std::vector<Link> &made);
    bool Connect(IPin *out, IPin *in, std::vector<Link> &made);
    static void Unlink(const Link &link);
    static void UndoTo(std::vector<Link> &made, size_t mark);

    HRESULT Start();
    void BeginRun();
    HRESULT StartPipeline(State reached);
    void DumpGraph() const;
    HRESULT LetCaptureThrough();
    bool CanStartEarly() const;
    bool ListeningInStep(GstClockTime now) const;
    void AwaitRunningClock() const;
    bool AnyPinConnected() const;
    bool BeginTakeFromListening();
    void HoldSources();
    void ReleaseSources();
    void DropCapture();
    void TearDownAfterFailedJoin();
    HRESULT EndStream();
    void BeginStop();
    void StopStep();
    void CompleteStop();
    void FinishStop();
    void TearDown();
    HRESULT StartFailure(GstStateChangeReturn result);
    void InstallTaps(bool unconnectedToo);
    void RemoveTaps();
    bool IsSourceFilter(IBaseFilter *filter) const;
    bool FromSource(GstMessage *message) const;
    LONG_PTR FilterOf(GstMessage *message);
    void SendEndOfStream();
    void LogTake() const;
    void WaitForAudio();
    GstClockTime PressTime() const;
    bool AwaitingAudio(bool catchUp) const;
    void WaitForEndOfStream(gint64 deadline);
    void SetPaused(bool paused);

    void WatchBus();
    void DrainBus();
    void HandleMessage(GstMessage *message);
    void NoteWhileStopping(GstMessage *message);
    void QueueEvent(long code, LONG_PTR param1, LONG_PTR param2);

    GstElement *m_pipeline;
    GstObjectPtr<GstBus> m_bus;
    std::unique_ptr<QSocketNotifier> m_busNotifier;
    std::vector<Entry> m_filters;
    std::vector<Tap> m_taps;
    std::vector<Hold> m_holds;
    State m_state = State::Stopped;
    // The pipeline's EOS was already read off the bus during this run.
    bool m_ended = false;
    // A source failed during this run: audio that has not come never will.
    bool m_sourceFailed = false;
    StopPhase m_stopPhase = StopPhase::FirstAudio;
    gint64 m_stopDeadline = 0;
    // The capture time of the press of Stop (or of the pause it ended), and
    // how long the audio up to it may take to arrive.
    GstClockTime m_stopAt = GST_CLOCK_TIME_NONE;
    // The capture time of the press of Pause while the take is paused.
    GstClockTime m_heldAt = GST_CLOCK_TIME_NONE;
    gint64 m_catchUpDeadline = 0;
    gint64 m_runStartUs = 0;
    std::unique_ptr<QTimer> m_stopTimer;
    // Filters taken out while their files were still being finished.
    std::vector<Entry> m_leaving;

    std::deque<Event> m_events;
    QPointer<QObject> m_window;
    bool m_notify = false;
    UINT m_message = 0;
    LONG_PTR m_instance = 0;
};

FilterGraph::FilterGraph()
    : m_pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)))), m_bus(gst_element_get_bus(m_pipeline))
{
    WatchBus();
    devicewatch::AddGraph(static_cast<IMediaEventSink *>(this));
}

FilterGraph::~FilterGraph()
{
    devicewatch::RemoveGraph(static_cast<IMediaEventSink *>(this));
    m_notify = false;
    CompleteStop(); // a take being finished is finished, not cut off
    m_busNotifier.reset();
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    ReleaseSources();
    RemoveTaps();
    while (!m_filters.empty()) {
        Detach(m_filters.back());
        m_filters.pop_back();
    }
    m_bus.reset();
    gst_object_unref(m_pipeline);
}

HRESULT FilterGraph::QueryExtraInterface(REFIID riid, void **ppv)
{
    if (!(riid == IID_IFilterGraph))
        return E_NOINTERFACE;
    *ppv = static_cast<IFilterGraph *>(static_cast<IGraphBuilder *>(this));
    AddRef();
    return S_OK;
}

// ---- filters ----

FilterGraph::Entry *FilterGraph::Find(IUnknown *filter)
{
    const ComPtr<IUnknown> id = Identity(filter);
    auto it =
        std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry &e) { return e.identity.get() == id.get(); });
    return it == m_filters.end() ? nullptr : &*it;
}

FilterGraph::Entry *FilterGraph::OwnerOf(IPin *pin)
{
    PIN_INFO info;
    if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter)
        return nullptr;
    const ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Attach(info.pFilter);
    return Find(filter.get());
}

std::string FilterGraph::UniqueName(const char *name) const
{
    if (name && *name)
        return name;
    auto taken = [this](const std::string &n) {
        return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry &e) { return e.name == n; });
    };
    std::string generated;
    for (int i = 1; generated.empty() || taken(generated); ++i)
        generated = "Filter " + std::to_string(i);
    return generated;
}

HRESULT FilterGraph::AddFilter(IBaseFilter *filter, const char *name)
{
    if (!filter)
        return E_POINTER;
    CompleteStop(); // the next take never races the last one's end
    Entry entry{Identity(filter), MakeRef(filter), {}, UniqueName(name)};
    if (FAILED(filter->QueryInterface(IGstFilter::iid, entry.gst.put_void())) || !entry.gst || !entry.gst->Element())
        return E_NOINTERFACE;
    if (Find(filter))
        return E_INVALIDARG;
    if (std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry &e) { return e.name == entry.name; }))
        return VFW_E_DUPLICATE_NAME;
    // A bin can have one parent only: a filter still in another graph is refused.
    GstElement *bin = entry.gst->Element();
    if (GST_OBJECT_PARENT(bin) || !gst_bin_add(GST_BIN(m_pipeline), bin))
        return E_INVALIDARG;
    filter->JoinFilterGraph(static_cast<IFilterGraph *>(static_cast<IGraphBuilder *>(this)), entry.name.c_str());
    m_filters.push_back(std::move(entry));
    return S_OK;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter *filter)
{
    if (!filter)
        return E_POINTER;
    Entry *entry = Find(filter);
    if (!entry)
        return VFW_E_NOT_IN_GRAPH;
    if (m_state == State::Listening)
        DropCapture(); // what it listened to is changing
    Entry removed = std::move(*entry);
    m_filters.erase(m_filters.begin() + (entry - m_filters.data()));
    // A filter still finishing its file leaves the pipeline once it is done.
    if (m_state == State::Stopping)
        m_leaving.push_back(std::move(removed));
    else
        Detach(removed);
    return S_OK;
}

void FilterGraph::Detach(Entry &entry)
{
    GstElement *bin = entry.gst->Element();
    m_taps.erase(std::remove_if(m_taps.begin(), m_taps.end(),
                                [&](Tap &tap) {
                                    if (GST_OBJECT_PARENT(tap.pad.get()) != GST_OBJECT(bin))
                                        return false;
                                    gst_pad_remove_probe(tap.pad.get(), tap.probe);
                                    return true;
                                }),
                 m_taps.end());
    DisconnectPins(entry.filter.get());
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), bin);
    entry.filter->JoinFilterGraph(nullptr, nullptr);
}

void FilterGraph::DisconnectPins(IBaseFilter *filter)
{
    for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT}) {
        for (const ComPtr<IPin> &pin : PinsOf(filter, dir)) {
            ComPtr<IPin> peer;
            if (FAILED(pin->ConnectedTo(peer.put())))
                continue;
            Unlink(dir == PINDIR_OUTPUT ? Link{pin, peer} : Link{peer, pin});
        }
    }
}

// ---- connecting ----

HRESULT FilterGraph::Render(IPin *pin)
{
    if (!pin)
        return E_POINTER;
    Entry *owner = OwnerOf(pin);
    if (!owner)
        return VFW_E_NOT_IN_GRAPH;
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
        return E_INVALIDARG;
    if (IsConnected(pin))
        return VFW_E_ALREADY_CONNECTED;
    std::vector<IUnknown *> path{owner->identity.get()};
    std::vector<Link> made;
    return RenderFrom(pin, path, made) ? S_OK : VFW_E_CANNOT_RENDER;
}

// Tries the filters in the order they were added; `path` holds the filters
// upstream of `out`, which must not be entered again.
bool FilterGraph::RenderFrom(IPin *out, std::vector<IUnknown *> &path, std::vector<Link> &made)
{
    for (Entry &entry : m_filters) {
        if (std::find(path.begin(), path.end(), entry.identity.get()) != path.end())
            continue;
        for (const ComPtr<IPin> &in : PinsOf(entry.filter.get(), PINDIR_INPUT)) {
            const size_t mark = made.size();
            if (IsConnected(in.get()) || !Connect(out, in.get(), made))
                continue;
            path.push_back(entry.identity.get());
            bool complete = true;
            for (const ComPtr<IPin> &next : PinsOf(entry.filter.get(), PINDIR_OUTPUT)) {
                if (!IsConnected(next.get()) && !RenderFrom(next.get(), path, made)) {
                    complete = false;
                    break;
                }
            }
            path.pop_back();
            if (complete)
                return true;
            UndoTo(made, mark);
        }
    }
    return false;
}

bool FilterGraph::Connect(IPin *out, IPin *in, std::vector<Link> &made)
{
    ComPtr<IGstPin> outPin, inPin;
    GstPad *src = PadOf(out, &outPin);
    GstPad *sink = PadOf(in, &inPin);
    if (!src || !sink || gst_pad_link(src, sink) != GST_PAD_LINK_OK)
        return false;
    outPin->SetConnectedPin(in);
    inPin->SetConnectedPin(out);
    made.push_back({MakeRef(out), MakeRef(in)});
    return true;
}

void FilterGraph::Unlink(const Link &link)
{
    ComPtr<IGstPin> outPin, inPin;
    GstPad *src = PadOf(link.out.get(), &outPin);
    GstPad *sink = PadOf(link.in.get(), &inPin);
    if (src && sink)
        gst_pad_unlink(src, sink);
    if (outPin)
        outPin->SetConnectedPin(nullptr);
    if (inPin)
        inPin->SetConnectedPin(nullptr);
}

void FilterGraph::UndoTo(std::vector<Link> &made, size_t mark)
{
    while (made.size() > mark) {
        Unlink(made.back());
        made.pop_back();
    }
}

// ---- running ----

HRESULT FilterGraph::Run()
{
    CompleteStop();
    switch (m_state) {
    case State::Running:
        return S_OK;
    case State::Paused:
        SetPaused(false);
        m_state = State::Running;
        return S_OK;
    case State::Listening:
        return BeginTakeFromListening() ? LetCaptureThrough() : Start();
    case State::Capturing:
        return LetCaptureThrough();
    case State::Stopped:
    case State::Stopping:
        break;
    }
    return Start();
}

HRESULT FilterGraph::Pause()
{
    CompleteStop();
    if (m_state != State::Running && m_state != State::Paused) {
        const HRESULT hr = Run();
        if (FAILED(hr))
            return hr;
    }
    SetPaused(true);
    m_state = State::Paused;
    return S_OK;
}

HRESULT FilterGraph::Start()
{
    BeginRun();
    const HRESULT hr = StartPipeline(State::Running);
    if (SUCCEEDED(hr))
        DumpGraph();
    return hr;
}

void FilterGraph::DumpGraph() const
{
    if (std::getenv("GST_DEBUG_DUMP_DOT_DIR"))
        GST_DEBUG_BIN_TO_DOT_FILE(GST_BIN(m_pipeline), GST_DEBUG_GRAPH_SHOW_ALL, "tombrello-graph");
}

// A new run: taps on the sources' outputs (those a listening graph put
// there already cut the take's start), nothing ended or paused yet.
void FilterGraph::BeginRun()
{
    if (m_taps.empty())
        InstallTaps(false);
    m_ended = false;
    m_sourceFailed = false;
    m_heldAt = GST_CLOCK_TIME_NONE;
}

// Sets the pipeline playing, the graph then in `reached`; when it cannot,
// says why and tears it down.
HRESULT FilterGraph::StartPipeline(State reached)
{
    m_runStartUs = g_get_monotonic_time();
    const GstStateChangeReturn result = gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    MessagePtr error(gst_bus_pop_filtered(m_bus.get(), GST_MESSAGE_ERROR));
    if (result == GST_STATE_CHANGE_FAILURE || error) {
        const HRESULT hr = error ? LogError(error.get()) : StartFailure(result);
        TearDown();
        return hr;
    }
    m_state = reached;
    return S_OK;
}

// A stream takes a few milliseconds to open, and a take's files as many
// again to prepare; started first, the sources lose none of that from the
// take's start (a listening graph's none of either).
HRESULT FilterGraph::StartCapture()
{
    CompleteStop();
    if (m_state == State::Listening) {
        // Held first: what the cut lets through must find the way blocked,
        // not an output that leads nowhere yet.
        HoldSources();
        if (BeginTakeFromListening()) {
            m_state = State::Capturing;
            return S_OK;
        }
        // Dropped, holds and all: the take starts afresh below.
    }
    if (!CanStartEarly())
        return S_FALSE;
    HoldSources();
    return StartPipeline(State::Capturing);
}

// However quickly a stream opens, the server's first audio for it comes
// some milliseconds after the press, on some servers tens of them. A stream
// already running has the press's own audio: the take is cut from it at the
// press, by the capture's timestamps. Until then its taps drop all it brings.
HRESULT FilterGraph::PrepareCapture()
{
    CompleteStop();
    if (!CanStartEarly())
        return S_FALSE;
    InstallTaps(true);
    for (Tap &tap : m_taps)
        tap.state->Hold(0, true);
    const HRESULT hr = StartPipeline(State::Listening);
    if (SUCCEEDED(hr))
        AwaitRunningClock();
    return hr;
}

// A source opens its stream in its own thread once the pipeline plays, and
// the capture's clock stands still until the stream runs. A take begun
// before that could only start with the stream's first audio, later than
// the press (by as long as the opening took): so listening returns once
// the clock runs, and the dialog, shown or listening again after it, takes
// no press before.
void FilterGraph::AwaitRunningClock() const
{
    GstObjectPtr<GstClock> clock(gst_element_get_clock(m_pipeline));
    if (!clock)
        return;
    const gint64 deadline = g_get_monotonic_time() + kStreamStartBoundUs;
    while (PressTime() == 0 && g_get_monotonic_time() < deadline)
        g_usleep(1000);
}

// Only a graph that writes nothing yet is started ahead of Run.
bool FilterGraph::CanStartEarly() const
{
    return m_state == State::Stopped && !m_filters.empty() && !AnyPinConnected() &&
           !GST_OBJECT_FLAG_IS_SET(m_pipeline, GST_ELEMENT_FLAG_SINK);
}

// The take of a listening graph begins now: its taps let the audio through
// from this moment of the capture on. False, and the stream dropped, when
// it is not to be cut by its clock (see ListeningInStep).
bool FilterGraph::BeginTakeFromListening()
{
    const GstClockTime at = PressTime();
    if (!ListeningInStep(at)) {
        DropCapture();
        return false;
    }
    m_runStartUs = g_get_monotonic_time();
    for (Tap &tap : m_taps)
        tap.state->Hold(at, false);
    return true;
}

// The capture's timestamps count its audio from the first that came, its
// clock from the stream's start: a stream whose audio began late (a device
// that was asleep or just plugged in) has the two apart, and a cut at the
// press by the clock would fall late in its audio. Such a stream is opened
// afresh for the take instead. One that has brought nothing yet counts as
// having reached its start: while young it is kept, as its first buffer is
// still on the way (a server sends a buffer's worth at once, 50 ms or more
// after the stream opened), and a new stream would only begin later still.
bool FilterGraph::ListeningInStep(GstClockTime now) const
{
    for (const Tap &tap : m_taps) {
        const GstClockTime reached = tap.state->Reached();
        if (now > (GST_CLOCK_TIME_IS_VALID(reached) ? reached : 0) + kListeningLag)
            return false;
    }
    return !m_taps.empty();
}

bool FilterGraph::AnyPinConnected() const
{
    for (const Entry &entry : m_filters)
        for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
            for (const ComPtr<IPin> &pin : PinsOf(entry.filter.get(), dir))
                if (IsConnected(pin.get()))
                    return true;
    return false;
}

// Each source's audio waits at its output, the source's streaming thread
// blocked there; the capture fills its own buffer meanwhile.
void FilterGraph::HoldSources()
{
    ReleaseSources();
    for (const Entry &entry : m_filters) {
        for (const ComPtr<IPin> &out : PinsOf(entry.filter.get(), PINDIR_OUTPUT)) {
            ComPtr<IGstPin> gstPin;
            GstPad *pad = PadOf(out.get(), &gstPin);
            if (!pad)
                continue;
            const gulong probe = gst_pad_add_probe(
                pad,
                GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
            // The filters connected meanwhile ask the source to negotiate
            // again; arriving while its streaming thread starts, the request
            // could leave the source without a format, never streaming. What
            // they take is any raw audio, the format it settles on alone.
            const gulong reconfigure = gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
                [](GstPad *, GstPadProbeInfo *info, gpointer) {
                    return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_RECONFIGURE ? GST_PAD_PROBE_DROP
                                                                                                   : GST_PAD_PROBE_OK;
                },
                nullptr, nullptr);
            m_holds.push_back({GstObjectPtr<GstPad>(GST_PAD(gst_object_ref(pad))), probe, reconfigure});
        }
    }
}

void FilterGraph::ReleaseSources()
{
    for (Hold &hold : m_holds) {
        gst_pad_remove_probe(hold.pad.get(), hold.probe);
        gst_pad_remove_probe(hold.pad.get(), hold.reconfigure);
    }
    m_holds.clear();
}

// Run after StartCapture: the filters added since go to the running
// pipeline's state, then the held audio goes through them.
HRESULT FilterGraph::LetCaptureThrough()
{
    BeginRun();
    bool started = true;
    for (const Entry &entry : m_filters)
        started = gst_element_sync_state_with_parent(entry.gst->Element()) && started;
    MessagePtr error(gst_bus_pop_filtered(m_bus.get(), GST_MESSAGE_ERROR));
    if (!started || error) {
        const HRESULT hr = error ? LogError(error.get()) : StartFailure(GST_STATE_CHANGE_FAILURE);
        TearDownAfterFailedJoin();
        m_state = State::Stopped;
        return hr;
    }
    ReleaseSources();
    m_state = State::Running;
    DumpGraph();
    return S_OK;
}

// Back to NULL; what the run left on the bus (a failing element often
// posts a second, vaguer error after the first) must not reach the next run.
void FilterGraph::TearDown()
{
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    // Released only now: a held source let go while playing would push
    // into nothing.
    ReleaseSources();
    RemoveTaps();
    gst_bus_set_flushing(m_bus.get(), TRUE);
    gst_bus_set_flushing(m_bus.get(), FALSE);
}

// A filter that could not start stays below the running pipeline, and the
// pipeline's way down would raise it again (and fail again): it is stopped
// on its own first, out of the pipeline's reach until the pipeline is down.
void FilterGraph::TearDownAfterFailedJoin()
{
    std::vector<GstElement *> below;
    for (const Entry &entry : m_filters) {
        GstElement *element = entry.gst->Element();
        if (GST_STATE(element) >= GST_STATE(m_pipeline))
            continue;
        gst_element_set_locked_state(element, TRUE);
        gst_element_set_state(element, GST_STATE_NULL);
        below.push_back(element);
    }
    TearDown();
    for (GstElement *element : below)
        gst_element_set_locked_state(element, FALSE);
}

// A capture started for a take that does not come, or listened to for one
// that now will not: its audio goes unheard.
void FilterGraph::DropCapture()
{
    if (m_state != State::Capturing && m_state != State::Listening)
        return;
    TearDown();
    m_state = State::Stopped;
}

HRESULT FilterGraph::StartFailure(GstStateChangeReturn result)
{
    qCWarning(lcGraph) << "pipeline cannot start:" << gst_element_state_change_return_get_name(result);
    return E_FAIL;
}

HRESULT FilterGraph::EndStream()
{
    DropCapture();
    if (m_state == State::Stopped)
        return S_OK;
    if (m_state != State::Stopping)
        BeginStop();
    CompleteStop();
    return S_OK;
}

// Returns at once; the files are finished behind it, on this thread's event
// loop, while the user goes on. Whatever needs the graph stopped (the next
// Run, a new filter, Stop, the graph's end) waits for that finish first.
HRESULT FilterGraph::StopWhenReady()
{
    if (m_state == State::Stopping)
        return S_OK;
    DropCapture();
    if (m_state == State::Stopped) {
        QueueEvent(EC_COMPLETE, S_OK, 0); // nothing to finish (a start that failed): done
        return S_OK;
    }
    BeginStop();
    if (!m_stopTimer) {
        m_stopTimer = std::make_unique<QTimer>();
        m_stopTimer->setInterval(5);
        QObject::connect(m_stopTimer.get(), &QTimer::timeout, m_stopTimer.get(), [this] { StopStep(); });
    }
    m_stopTimer->start();
    StopStep();
    return S_OK;
}

void FilterGraph::BeginStop()
{
    m_stopAt = m_state == State::Running ? PressTime() : m_heldAt;
    m_state = State::Stopping;
    m_stopPhase = StopPhase::FirstAudio;
    const gint64 now = g_get_monotonic_time();
    m_stopDeadline = now + static_cast<gint64>(kStopTimeout / GST_USECOND);
    m_catchUpDeadline = now + static_cast<gint64>(kCatchUpTimeout / GST_USECOND);
    // Nothing captured after the press belongs to the take; a take without
    // audio lets its first through (see WaitForAudio).
    for (Tap &tap : m_taps) {
        tap.state->Hold(m_stopAt, true);
        if (!tap.state->Passed())
            tap.state->LetFirstThrough();
    }
}

// The capture time (running time) of a press; a press before the
// pipeline has its clock counts from the run's start.
GstClockTime FilterGraph::PressTime() const
{
    GstObjectPtr<GstClock> clock(gst_element_get_clock(m_pipeline));
    if (!clock)
        return 0;
    const GstClockTime now = gst_clock_get_time(clock.get());
    const GstClockTime base = gst_element_get_base_time(m_pipeline);
    return now >= base ? now - base : 0;
}

// Whether the end of the stream must wait: for the first audio of a take
// (bounded by the stop's own bound), or, with `catchUp`, for the audio
// captured up to the press of Stop, which a busy machine or server may
// deliver late (bounded more tightly: a source that stalled must not hold
// the files).
bool FilterGraph::AwaitingAudio(bool catchUp) const
{
    if (m_ended)
        return false;
    const gint64 now = g_get_monotonic_time();
    for (const Tap &tap : m_taps) {
        if (!tap.state->Passed()) {
            if (now < m_stopDeadline && !m_sourceFailed)
                return true;
            continue;
        }
        const GstClockTime reached = tap.state->Reached();
        if (catchUp && GST_CLOCK_TIME_IS_VALID(m_stopAt) && GST_CLOCK_TIME_IS_VALID(reached) && reached < m_stopAt &&
            now < m_catchUpDeadline)
            return true;
    }
    return false;
}

void FilterGraph::StopStep()
{
    if (m_state != State::Stopping)
        return;
    const bool late = g_get_monotonic_time() >= m_stopDeadline;
    if (m_stopPhase == StopPhase::FirstAudio) {
        if (AwaitingAudio(true))
            return;
        SendEndOfStream();
        return; // the end gets a bound of its own
    }
    DrainBus(); // the end may be on the bus before its notifier fires
    if (m_ended || m_taps.empty() || late) {
        if (!m_ended && !m_taps.empty())
            qCWarning(lcGraph) << "the stream did not end in time; files may be incomplete";
        FinishStop();
    }
}

// Finishes a stop under way here and now.
void FilterGraph::CompleteStop()
{
    if (m_state != State::Stopping)
        return;
    if (m_stopPhase == StopPhase::FirstAudio) {
        WaitForAudio();
        SendEndOfStream();
    }
    // Without a connected source nothing can end, and nothing needs finishing.
    if (!m_ended && !m_taps.empty())
        WaitForEndOfStream(m_stopDeadline);
    FinishStop();
}

void FilterGraph::FinishStop()
{
    if (m_stopTimer)
        m_stopTimer->stop();
    TearDown();
    m_state = State::Stopped;
    for (Entry &entry : m_leaving)
        Detach(entry);
    m_leaving.clear();
    // Every file is finished now: the program may let go of them.
    QueueEvent(EC_COMPLETE, S_OK, 0);
}

// The end of stream goes straight into the filters after each source, not
// through the source: a capture whose server went away no longer streams,
// and its files must still be finished.
void FilterGraph::SendEndOfStream()
{
    LogTake();
    // A source that delivered late must not leave the encoder and writers
    // too little of the bound to finish the files.
    m_stopPhase = StopPhase::EndOfStream;
    m_stopDeadline = g_get_monotonic_time() + static_cast<gint64>(kStopTimeout / GST_USECOND);
    for (Tap &tap : m_taps) {
        tap.state->End();
        GstObjectPtr<GstPad> peer(gst_pad_get_peer(tap.pad.get()));
        if (peer)
            gst_pad_send_event(peer.get(), gst_event_new_eos());
    }
}

// What each source delivered against the time it ran: a take shorter than
// its presses shows here whether its audio came late, or never came.
void FilterGraph::LogTake() const
{
    const gint64 now = g_get_monotonic_time();
    for (const Tap &tap : m_taps) {
        const SourceTap &s = *tap.state;
        if (s.Passed())
            qCDebug(lcGraph) << "first audio came" << (s.FirstAudioUs() - m_runStartUs) / 1000
                             << "ms after the run; the end follows" << (now - s.FirstAudioUs()) / 1000
                             << "ms after it; passed" << s.PassedNs() / GST_MSECOND << "ms of audio, dropped"
                             << s.DroppedNs() / GST_MSECOND << "ms";
        else if (!m_ended)
            qCWarning(lcGraph) << "no audio came from the source before the end of the stream";
    }
}

// A stream that ends before any audio came has no format, and the encoder
// then leaves a file no player reads. A capture can take a second or two
// to deliver its first buffer, so a quick Stop waits for it (a paused take
// lets it through) and ends the stream just after; a source that failed
// sends nothing more and is not waited for. Only the user's Stop
// (StopStep) also waits for late audio up to its press: a stop finished
// here and now (the window closes, the graph goes with a lost device, the
// next take begins) ends with what has come, not holding the user up.
void FilterGraph::WaitForAudio()
{
    for (DrainBus(); AwaitingAudio(false); DrainBus())
        g_usleep(5000);
}

void FilterGraph::WaitForEndOfStream(gint64 deadline)
{
    for (;;) {
        const gint64 left = deadline - g_get_monotonic_time();
        MessagePtr message(left > 0
                               ? gst_bus_timed_pop_filtered(m_bus.get(), static_cast<GstClockTime>(left) * GST_USECOND,
                                                            GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))
                               : nullptr);
        if (!message) {
            qCWarning(lcGraph) << "the stream did not end in time; files may be incomplete";
            return;
        }
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS)
            return;
        LogError(message.get());
        // A failing source does not keep the end from arriving; a failing
        // encoder or writer does.
        if (!FromSource(message.get()))
            return;
    }
}

// A source filter feeds the graph: it has connected outputs and no
// connected inputs (a capture filter's input lines are never connected).
bool FilterGraph::IsSourceFilter(IBaseFilter *filter) const
{
    for (const ComPtr<IPin> &in : PinsOf(filter, PINDIR_INPUT))
        if (IsConnected(in.get()))
            return false;
    return true;
}

bool FilterGraph::FromSource(GstMessage *message) const
{
    for (const Tap &tap : m_taps) {
        GstObject *bin = GST_OBJECT_PARENT(tap.pad.get());
        if (bin && (GST_MESSAGE_SRC(message) == bin || gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), bin)))
            return true;
    }
    return false;
}

// The filter whose element posted the message, as its IUnknown identity.
LONG_PTR FilterGraph::FilterOf(GstMessage *message)
{
    for (const Entry &entry : m_filters) {
        GstElement *element = entry.gst ? entry.gst->Element() : nullptr;
        GstObject *from = GST_MESSAGE_SRC(message);
        if (element && from && (from == GST_OBJECT(element) || gst_object_has_as_ancestor(from, GST_OBJECT(element))))
            return reinterpret_cast<LONG_PTR>(entry.identity.get());
    }
    return 0;
}

// On the outputs of the sources; those not connected yet only with
// `unconnectedToo` (a listening graph's, connected when its take begins).
void FilterGraph::InstallTaps(bool unconnectedToo)
{
    RemoveTaps();
    for (const Entry &entry : m_filters) {
        if (!IsSourceFilter(entry.filter.get()))
            continue;
        for (const ComPtr<IPin> &out : PinsOf(entry.filter.get(), PINDIR_OUTPUT)) {
            ComPtr<IGstPin> gstPin;
            GstPad *pad = PadOf(out.get(), &gstPin);
            if (!pad || !(unconnectedToo || IsConnected(out.get())))
                continue;
            Tap tap{GstObjectPtr<GstPad>(GST_PAD(gst_object_ref(pad))), 0, std::make_shared<SourceTap>()};
            tap.probe = gst_pad_add_probe(pad,
                                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                          GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                                          OnSourceData, new TapState(tap.state),
                                          [](gpointer data) { delete static_cast<TapState *>(data); });
            m_taps.push_back(std::move(tap));
        }
    }
}

void FilterGraph::RemoveTaps()
{
    for (Tap &tap : m_taps)
        gst_pad_remove_probe(tap.pad.get(), tap.probe);
    m_taps.clear();
}

void FilterGraph::SetPaused(bool paused)
{
    const GstClockTime at = PressTime();
    m_heldAt = paused ? at : GST_CLOCK_TIME_NONE;
    for (Tap &tap : m_taps)
        tap.state->Hold(at, paused);
}

// ---- events ----

// The bus is read on the UI thread from Qt's event loop: its poll fd is
// readable while messages are queued.
void FilterGraph::WatchBus()
{
    GPollFD pollFd{};
    gst_bus_get_pollfd(m_bus.get(), &pollFd);
    m_busNotifier = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    QObject::connect(m_busNotifier.get(), &QSocketNotifier::activated, m_busNotifier.get(), [this] { DrainBus(); });
}

void FilterGraph::DrainBus()
{
    while (MessagePtr message{gst_bus_pop(m_bus.get())})
        HandleMessage(message.get());
}

void FilterGraph::HandleMessage(GstMessage *message)
{
    // Messages left over from a run already torn down are of no interest.
    if (m_state == State::Stopped)
        return;
    if (m_state == State::Stopping) {
        NoteWhileStopping(message);
        return;
    }
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        const LONG_PTR filter = FilterOf(message);
        const HRESULT hr = LogError(message);
        m_sourceFailed = m_sourceFailed || FromSource(message);
        // A stream that fails while nobody records leaves the next take
        // to open its own, which then says what is wrong.
        if (m_state == State::Listening)
            DropCapture();
        QueueEvent(EC_ERRORABORT, hr, filter);
        break;
    }
    case GST_MESSAGE_EOS:
        m_ended = true;
        QueueEvent(EC_COMPLETE, S_OK, 0);
        break;
    default:
        break;
    }
}

// While the files are being finished: the end of the stream, or an error
// that keeps it from coming (a failing source does not).
void FilterGraph::NoteWhileStopping(GstMessage *message)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
        m_ended = true;
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        LogError(message);
        if (!FromSource(message))
            m_ended = true;
        else
            m_sourceFailed = true;
    }
}

void FilterGraph::QueueEvent(long code, LONG_PTR param1, LONG_PTR param2)
{
    m_events.push_back({code, param1, param2});
    if (m_notify && m_window)
        PostMessage(m_window.data(), m_message, 0, m_instance);
}

HRESULT FilterGraph::Notify(long code, LONG_PTR param1, LONG_PTR param2)
{
    QueueEvent(code, param1, param2);
    return S_OK;
}

HRESULT FilterGraph::SetNotifyWindow(HWND hwnd, long msg, LONG_PTR instance)
{
    m_window = hwnd;
    m_notify = hwnd != nullptr;
    m_message = static_cast<UINT>(msg);
    m_instance = instance;
    return S_OK;
}

HRESULT FilterGraph::GetEvent(long *code, LONG_PTR *param1, LONG_PTR *param2, long msTimeout)
{
    if (!code || !param1 || !param2)
        return E_POINTER;
    if (m_events.empty() && msTimeout != 0) {
        // Waiting means reading the bus here: the event loop is not running.
        const gint64 deadline = msTimeout < 0 ? G_MAXINT64 : g_get_monotonic_time() + gint64(msTimeout) * 1000;
        while (m_events.empty() && g_get_monotonic_time() < deadline) {
            const gint64 left = deadline - g_get_monotonic_time();
            const GstClockTime wait = msTimeout < 0 ? GST_CLOCK_TIME_NONE : GstClockTime(left) * GST_USECOND;
            if (MessagePtr message{gst_bus_timed_pop(m_bus.get(), wait)})
                HandleMessage(message.get());
        }
    }
    if (m_events.empty())
        return E_ABORT;
    const Event event = m_events.front();
    m_events.pop_front();
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
}
} // namespace

HRESULT CreateFilterGraph(REFIID riid, void **ppv)
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    return CreateComObject<FilterGraph>(riid, ppv);
}
