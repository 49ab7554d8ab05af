// The graph's filter bookkeeping and Render's path search, on small filters
// made of capsfilters (no data flows).
#include "platform/media/FileWriter.h"
#include "platform/media/FilterGraph.h"
#include "platform/media/GstFilter.h"
#include "support/ToneFilter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>

namespace {

// Caps strings for the capsfilters that stand in for real filters. RAW and WAV differ, so a pin
// accepting only WAV refuses a RAW output, and Render must find a filter in between.
constexpr const char *RAW = "audio/x-raw";
constexpr const char *WAV = "audio/x-wav";
constexpr const char *VIDEO = "video/x-raw";

// One JoinFilterGraph call as the filter saw it. A null name is kept as an empty string.
// RemoveFilter shows up as a further entry whose graph is null.
struct Join {
    IFilterGraph *graph;
    std::string name;
};

// Pins "in0".., "out0".. each accepting exactly the given caps.
class FakeFilter final : public BinFilter<> {
public:
    // Each caps string becomes one capsfilter element in the filter's bin. Its sink pad becomes an
    // input pin, or its src pad an output pin. Names follow position, so inputs {RAW, RAW} give
    // "in0" and "in1". Linking then depends only on these caps, which is what lets Render's search
    // be driven from the test tables.
    FakeFilter(const std::vector<const char *> &inputs, const std::vector<const char *> &outputs,
               bool *destroyed = nullptr)
        : m_destroyed(destroyed)
    {
        for (size_t i = 0; i < inputs.size(); ++i)
            AddCapsPin(PINDIR_INPUT, "in" + std::to_string(i), inputs[i]);
        for (size_t i = 0; i < outputs.size(); ++i)
            AddCapsPin(PINDIR_OUTPUT, "out" + std::to_string(i), outputs[i]);
    }
    // Lets lifetime tests see the moment the last reference is released, without holding a
    // reference themselves.
    ~FakeFilter() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    // Records first and then forwards, so the base class still does its own joining or leaving.
    HRESULT JoinFilterGraph(IFilterGraph *graph, const char *name) override
    {
        joins.push_back({graph, name ? name : ""});
        return BinFilter::JoinFilterGraph(graph, name);
    }

    // In call order: index 0 is AddFilter's join, and index 1 is the leave on removal.
    std::vector<Join> joins;

private:
    // The element keeps its own reference to the caps it is given, so the local one is dropped
    // straight after setting the property.
    void AddCapsPin(PIN_DIRECTION dir, const std::string &name, const char *caps)
    {
        GstElement *filter = AddElement(Element(), "capsfilter");
        GstCaps *c = gst_caps_from_string(caps);
        g_object_set(filter, "caps", c, nullptr);
        gst_caps_unref(c);
        // The pad reference from gst_element_get_static_pad is released when this scope ends.
        GstObjectPtr<GstPad> pad(gst_element_get_static_pad(filter, dir == PINDIR_INPUT ? "sink" : "src"));
        AddPin(dir, name.c_str(), pad.get());
    }

    bool *m_destroyed;
};

// Attach adopts the reference that new created instead of adding a second one. The returned
// pointer is therefore the only owner until the graph takes its own.
ComPtr<FakeFilter> MakeFake(const std::vector<const char *> &inputs, const std::vector<const char *> &outputs,
                            bool *destroyed = nullptr)
{
    return ComPtr<FakeFilter>::Attach(new FakeFilter(inputs, outputs, destroyed));
}

// A filter the graph cannot hold: it has no bin.
class PlainFilter final : public ComObject<IBaseFilter> {
public:
    // An empty enumerator, so the filter has no pins. The join count lets a test check that
    // AddFilter refused it before calling JoinFilterGraph.
    HRESULT EnumPins(IEnumPins **pins) override { return CreatePinEnumerator({}, pins); }
    HRESULT JoinFilterGraph(IFilterGraph *, const char *) override
    {
        ++joins;
        return S_OK;
    }
    int joins = 0;
};

// EXPECT rather than ASSERT, because an ASSERT cannot return a value. On failure the returned
// pointer is empty and the calling test fails at its first use.
ComPtr<IGraphBuilder> MakeGraph()
{
    ComPtr<IGraphBuilder> graph;
    EXPECT_EQ(CreateFilterGraph(IID_IGraphBuilder, graph.put_void()), S_OK);
    return graph;
}

// Walks the enumerator until a pin's name matches, and returns an empty pointer if none does.
// QueryPinInfo adds a reference to the owning filter, which is released at once.
ComPtr<IPin> PinNamed(IBaseFilter *filter, const std::string &name)
{
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.put());
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.put(), nullptr) == S_OK) {
        PIN_INFO info;
        pin->QueryPinInfo(&info);
        info.pFilter->Release();
        if (info.achName == name)
            return pin;
    }
    return {};
}

// Every pin, in the order the filter enumerates them.
std::vector<ComPtr<IPin>> AllPins(IBaseFilter *filter)
{
    std::vector<ComPtr<IPin>> all;
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.put());
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.put(), nullptr) == S_OK)
        all.push_back(pin);
    return all;
}

// Assumes the pin exposes IGstPin; the QueryInterface result is not checked.
GstPad *PadOf(IPin *pin)
{
    ComPtr<IGstPin> gstPin;
    pin->QueryInterface(IGstPin::iid, gstPin.put_void());
    return gstPin->Pad();
}

// Every link among `filters` as "A.out0>B.in0", read from the pins and
// checked against the pads: both sides must agree.
std::set<std::string> Links(const std::map<std::string, ComPtr<FakeFilter>> &filters)
{
    // Maps each filter back to its test name, so the far end of a link can be named.
    std::map<IBaseFilter *, std::string> names;
    for (const auto &[name, f] : filters)
        names[f.get()] = name;
    std::set<std::string> links;
    for (const auto &[name, f] : filters) {
        for (const ComPtr<IPin> &pin : AllPins(f.get())) {
            PIN_INFO mine;
            pin->QueryPinInfo(&mine);
            mine.pFilter->Release();
            ComPtr<IPin> peer;
            // A pin counts as connected only if the pin-level peer and the GStreamer pad peer
            // agree. This catches a disconnect that undoes one side only.
            const bool connected = SUCCEEDED(pin->ConnectedTo(peer.put()));
            GstObjectPtr<GstPad> padPeer(gst_pad_get_peer(PadOf(pin.get())));
            EXPECT_EQ(connected, padPeer != nullptr) << name << "." << mine.achName;
            // Only output pins produce an entry, so each link is listed once, from its upstream
            // end. Input pins are still checked for agreement above.
            if (!connected || mine.dir != PINDIR_OUTPUT)
                continue;
            // The far pin's own pad must be the pad's peer, and the far pin must point back. Both
            // sides must describe the same link.
            EXPECT_EQ(padPeer.get(), PadOf(peer.get()));
            ComPtr<IPin> back;
            EXPECT_EQ(peer->ConnectedTo(back.put()), S_OK);
            EXPECT_EQ(back.get(), pin.get());
            PIN_INFO theirs;
            peer->QueryPinInfo(&theirs);
            // For example, "Cap.out0>Enc.in0". A peer filter missing from the map is named ""
            // through operator[].
            links.insert(name + "." + mine.achName + ">" + names[theirs.pFilter] + "." + theirs.achName);
            // Released after use, because QueryPinInfo added a reference to the peer filter.
            theirs.pFilter->Release();
        }
    }
    return links;
}

// gtest parameter names allow only letters, digits and underscores. "a dead end is undone" becomes
// "a_dead_end_is_undone".
std::string TestName(const char *what)
{
    std::string name = what;
    for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// The name serves both as the graph name given to AddFilter and as the key in the link strings.
struct FilterDef {
    std::string name;
    std::vector<const char *> inputs;
    std::vector<const char *> outputs;
};

struct RenderCase {
    const char *what;
    std::vector<FilterDef> filters; // in the order they are added; the first is rendered from
    HRESULT expected;
    std::set<std::string> links;
};

// gtest prints this label for a failing parameter instead of a byte dump.
void PrintTo(const RenderCase &c, std::ostream *os)
{
    *os << c.what;
}

class GraphRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(GraphRender, CompletesThePathThroughFiltersInTheGraph)
{
    const RenderCase &c = GetParam();
    ComPtr<IGraphBuilder> graph = MakeGraph();
    std::map<std::string, ComPtr<FakeFilter>> filters;
    for (const FilterDef &def : c.filters) {
        // Filters join the graph in table order, which is the order Render tries them in.
        filters[def.name] = MakeFake(def.inputs, def.outputs);
        ASSERT_EQ(graph->AddFilter(filters[def.name].get(), def.name.c_str()), S_OK);
    }
    // Rendering starts from the first filter's "out0".
    const ComPtr<IPin> start = PinNamed(filters[c.filters.front().name].get(), "out0");
    EXPECT_EQ(graph->Render(start.get()), c.expected);
    // Whatever the result, the links left behind must be exactly those listed. A failed Render
    // must therefore leave nothing connected.
    EXPECT_EQ(Links(filters), c.links);
}

// In "a dead end is undone", Video takes RAW but its VIDEO output suits nothing, so Cap>Video must
// be removed before Enc is tried. In the half-finished branch, Split's WAV output could reach W1
// but its VIDEO output cannot go anywhere. Split is dropped together with its W1 link, and W1 is
// then reached through Enc. In the last case, Mix's RAW output can only return to its own in1, and
// that is refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, GraphRender,
    ::testing::Values(
        RenderCase{"no filter takes the capture", {{"Cap", {}, {RAW}}, {"Writer", {WAV}, {}}}, VFW_E_CANNOT_RENDER, {}},
        RenderCase{"through the encoder to the writer",
                   {{"Cap", {}, {RAW}}, {"Enc", {RAW}, {WAV}}, {"Writer", {WAV}, {}}},
                   S_OK,
                   {"Cap.out0>Enc.in0", "Enc.out0>Writer.in0"}},
        RenderCase{"the first filter added wins",
                   {{"Cap", {}, {RAW}}, {"A", {RAW}, {}}, {"B", {RAW}, {}}},
                   S_OK,
                   {"Cap.out0>A.in0"}},
        RenderCase{"a dead end is undone",
                   {{"Cap", {}, {RAW}}, {"Video", {RAW}, {VIDEO}}, {"Enc", {RAW}, {WAV}}, {"Writer", {WAV}, {}}},
                   S_OK,
                   {"Cap.out0>Enc.in0", "Enc.out0>Writer.in0"}},
        RenderCase{"every output is rendered",
                   {{"Cap", {}, {RAW}}, {"Split", {RAW}, {WAV, WAV}}, {"W1", {WAV}, {}}, {"W2", {WAV}, {}}},
                   S_OK,
                   {"Cap.out0>Split.in0", "Split.out0>W1.in0", "Split.out1>W2.in0"}},
        RenderCase{"a half-finished branch is undone downstream too",
                   {{"Cap", {}, {RAW}}, {"Split", {RAW}, {WAV, VIDEO}}, {"W1", {WAV}, {}}, {"Enc", {RAW}, {WAV}}},
                   S_OK,
                   {"Cap.out0>Enc.in0", "Enc.out0>W1.in0"}},
        RenderCase{"no loop back into a filter upstream",
                   {{"Cap", {}, {RAW}}, {"Mix", {RAW, RAW}, {RAW}}},
                   VFW_E_CANNOT_RENDER,
                   {}}),
    [](const auto &p) { return TestName(p.param.what); });

TEST(GraphRenderErrors, RefusesPinsItCannotStartFrom)
{
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<FakeFilter> cap = MakeFake({}, {RAW});
    ComPtr<FakeFilter> writer = MakeFake({RAW}, {});
    ComPtr<FakeFilter> outsider = MakeFake({}, {RAW});
    graph->AddFilter(cap.get(), "Cap");
    graph->AddFilter(writer.get(), "Writer");

    // Argument checks: a null pin, a pin whose filter was never added, an input pin, and an output
    // that is already connected.
    EXPECT_EQ(graph->Render(nullptr), E_POINTER);
    EXPECT_EQ(graph->Render(PinNamed(outsider.get(), "out0").get()), VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(graph->Render(PinNamed(writer.get(), "in0").get()), E_INVALIDARG);
    ASSERT_EQ(graph->Render(PinNamed(cap.get(), "out0").get()), S_OK);
    // The first Render connected Cap.out0 to Writer.in0, so the same pin cannot be rendered twice.
    EXPECT_EQ(graph->Render(PinNamed(cap.get(), "out0").get()), VFW_E_ALREADY_CONNECTED);
}

TEST(GraphRenderErrors, WriterTakesNoRawCaptureWithoutAnEncoder)
{
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IBaseFilter> tone = MakeToneFilter();
    ComPtr<IBaseFilter> writer;
    ASSERT_EQ(CreateFileWriter(IID_IBaseFilter, writer.put_void()), S_OK);
    // Real filters: the tone filter produces raw audio, and nothing in this graph converts it for
    // the writer.
    graph->AddFilter(tone.get(), "Audio Capture");
    graph->AddFilter(writer.get(), "File Writer");

    const ComPtr<IPin> out = PinNamed(tone.get(), "Capture");
    EXPECT_EQ(graph->Render(out.get()), VFW_E_CANNOT_RENDER);
    ComPtr<IPin> peer;
    // The failed Render leaves both ends unconnected.
    EXPECT_EQ(out->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(PinNamed(writer.get(), "in")->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
}

// The add function gets a fresh graph, a second graph and a fresh filter with one RAW input. It
// returns the result of the AddFilter call under test.
struct AddCase {
    const char *what;
    std::function<HRESULT(IGraphBuilder *graph, IGraphBuilder *other, FakeFilter *filter)> add;
    HRESULT expected;
};

void PrintTo(const AddCase &c, std::ostream *os)
{
    *os << c.what;
}

class GraphAddFilter : public ::testing::TestWithParam<AddCase> {};

TEST_P(GraphAddFilter, RefusesWhatItCannotHold)
{
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IGraphBuilder> other = MakeGraph();
    ComPtr<FakeFilter> filter = MakeFake({RAW}, {});
    EXPECT_EQ(GetParam().add(graph.get(), other.get(), filter.get()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Errors, GraphAddFilter,
                         ::testing::Values(AddCase{"null",
                                                   [](IGraphBuilder *g, IGraphBuilder *, FakeFilter *) {
                                                       return g->AddFilter(nullptr, "x");
                                                   },
                                                   E_POINTER},
                                           AddCase{"duplicate name",
                                                   [](IGraphBuilder *g, IGraphBuilder *, FakeFilter *f) {
                                                       // The first call takes the name "Same". The second
                                                       // filter must be refused before it is told to join
                                                       // and before its element is put into the graph's
                                                       // bin.
                                                       g->AddFilter(f, "Same");
                                                       ComPtr<FakeFilter> second = MakeFake({}, {});
                                                       const HRESULT hr = g->AddFilter(second.get(), "Same");
                                                       EXPECT_TRUE(second->joins.empty());
                                                       EXPECT_EQ(GST_OBJECT_PARENT(second->Element()), nullptr);
                                                       return hr;
                                                   },
                                                   VFW_E_DUPLICATE_NAME},
                                           AddCase{"same filter twice",
                                                   [](IGraphBuilder *g, IGraphBuilder *, FakeFilter *f) {
                                                       g->AddFilter(f, "One");
                                                       // A second name does not let the same filter be
                                                       // added twice.
                                                       return g->AddFilter(f, "Two");
                                                   },
                                                   E_INVALIDARG},
                                           AddCase{"filter already in another graph",
                                                   [](IGraphBuilder *g, IGraphBuilder *o, FakeFilter *f) {
                                                       // The filter already belongs to the other graph, so
                                                       // this graph must refuse it even under an unused
                                                       // name.
                                                       o->AddFilter(f, "One");
                                                       return g->AddFilter(f, "One");
                                                   },
                                                   E_INVALIDARG}),
                         [](const auto &p) { return TestName(p.param.what); });

TEST(GraphAddFilter, RefusesFilterWithoutBin)
{
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<PlainFilter> plain = ComPtr<PlainFilter>::Attach(new PlainFilter);
    // The filter has no bin the graph could hold, so it is refused.
    EXPECT_EQ(graph->AddFilter(plain.get(), "Plain"), E_NOINTERFACE);
    // The refusal happens before any call to JoinFilterGraph.
    EXPECT_EQ(plain->joins, 0);
    // Nothing was added, so nothing can be removed.
    EXPECT_EQ(graph->RemoveFilter(plain.get()), VFW_E_NOT_IN_GRAPH);
}

TEST(GraphAddFilter, JoinsTheFilterUnderItsName)
{
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IFilterGraph> asFilterGraph;
    // JoinFilterGraph receives the graph's IFilterGraph pointer, so that is the pointer to compare
    // against.
    ASSERT_EQ(graph.As(&asFilterGraph), S_OK);
    ComPtr<FakeFilter> filter = MakeFake({RAW}, {});
    ASSERT_EQ(graph->AddFilter(filter.get(), "WAV Dest"), S_OK);
    ASSERT_EQ(filter->joins.size(), 1u);
    EXPECT_EQ(filter->joins[0].graph, asFilterGraph.get());
    EXPECT_EQ(filter->joins[0].name, "WAV Dest");
    // Joining also puts the filter's element into the graph's bin.
    EXPECT_NE(GST_OBJECT_PARENT(filter->Element()), nullptr);
}

TEST(GraphRemoveFilter, DisconnectsAndLetsTheFilterGo)
{
    ComPtr<IGraphBuilder> graph = MakeGraph();
    std::map<std::string, ComPtr<FakeFilter>> filters{
        {"Cap", MakeFake({}, {RAW})}, {"Enc", MakeFake({RAW}, {WAV})}, {"Writer", MakeFake({WAV}, {})}};
    for (const char *name : {"Cap", "Enc", "Writer"})
        graph->AddFilter(filters[name].get(), name);
    // Builds Cap>Enc>Writer, so Enc has links on both sides.
    ASSERT_EQ(graph->Render(PinNamed(filters["Cap"].get(), "out0").get()), S_OK);

    FakeFilter *enc = filters["Enc"].get();
    EXPECT_EQ(graph->RemoveFilter(nullptr), E_POINTER);
    // Removing Enc must break both of its links, leave the element out of any bin in the NULL
    // state, and tell the filter it has left through a join with a null graph.
    ASSERT_EQ(graph->RemoveFilter(enc), S_OK);
    EXPECT_EQ(Links(filters), std::set<std::string>{});
    EXPECT_EQ(GST_OBJECT_PARENT(enc->Element()), nullptr);
    EXPECT_EQ(GST_STATE(enc->Element()), GST_STATE_NULL);
    ASSERT_EQ(enc->joins.size(), 2u);
    EXPECT_EQ(enc->joins[1].graph, nullptr);
    // Once removed, the filter is no longer known to the graph.
    EXPECT_EQ(graph->RemoveFilter(enc), VFW_E_NOT_IN_GRAPH);

    // Free again: it can join another graph, and the name is free too.
    ComPtr<IGraphBuilder> other = MakeGraph();
    EXPECT_EQ(other->AddFilter(enc, "Enc"), S_OK);
    ComPtr<FakeFilter> replacement = MakeFake({RAW}, {WAV});
    EXPECT_EQ(graph->AddFilter(replacement.get(), "Enc"), S_OK);
}

TEST(GraphLifetime, ReleasingTheGraphReleasesItsFilters)
{
    bool destroyed = false;
    ComPtr<IGraphBuilder> graph = MakeGraph();
    {
        ComPtr<FakeFilter> filter = MakeFake({RAW}, {}, &destroyed);
        graph->AddFilter(filter.get(), "F");
    }
    EXPECT_FALSE(destroyed);
    graph.Release();
    // Releasing the graph releases its filters, which brings the fake's count to zero.
    EXPECT_TRUE(destroyed);
}

TEST(GraphLifetime, CaptureGraphBuilderKeepsTheGraph)
{
    bool destroyed = false;
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CreateCaptureGraphBuilder(IID_ICaptureGraphBuilder2, builder.put_void()), S_OK);
    // A null graph is refused.
    EXPECT_EQ(builder->SetFiltergraph(nullptr), E_POINTER);
    {
        ComPtr<IGraphBuilder> graph = MakeGraph();
        ComPtr<FakeFilter> filter = MakeFake({RAW}, {}, &destroyed);
        graph->AddFilter(filter.get(), "F");
        // The builder must keep its own reference, because the only other reference to the graph
        // ends with this block.
        ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    }
    EXPECT_FALSE(destroyed);
    builder.Release();
    EXPECT_TRUE(destroyed);
}

TEST(GraphInterfaces, AllAnswerForOneObject)
{
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IUnknown> identity;
    ASSERT_EQ(graph->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    // Every interface the graph answers must lead back to the same IUnknown pointer, which is the
    // COM identity rule.
    for (const IID &iid :
         {IID_IFilterGraph, IID_IGraphBuilder, IID_IMediaControl, IID_IMediaEventEx, IID_IMediaEventSink}) {
        ComPtr<IUnknown> answer;
        ASSERT_EQ(graph->QueryInterface(iid, answer.put_void()), S_OK) << GuidToString(iid);
        ComPtr<IUnknown> back;
        answer->QueryInterface(IID_IUnknown, back.put_void());
        EXPECT_EQ(back.get(), identity.get()) << GuidToString(iid);
    }
    ComPtr<IUnknown> none;
    // A graph is not a pin, so an unrelated interface is refused.
    EXPECT_EQ(graph->QueryInterface(IID_IPin, none.put_void()), E_NOINTERFACE);
}

TEST(GraphStop, StopWithoutRunDoesNothing)
{
    ComPtr<IGraphBuilder> graph = MakeGraph();
    ComPtr<IBaseFilter> tone = MakeToneFilter();
    graph->AddFilter(tone.get(), "Audio Capture");
    ComPtr<IMediaControl> control;
    graph.As(&control);
    // Stop and StopWhenReady on a graph that never ran both succeed. They leave the filter's
    // element in its initial NULL state.
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(control->StopWhenReady(), S_OK);
    ComPtr<IGstFilter> gst;
    tone.As(&gst);
    EXPECT_EQ(GST_STATE(gst->Element()), GST_STATE_NULL);
}

// ---- File Writer ----

TEST(FileWriter, SetFileNameNamesTheSinkFile)
{
    ComPtr<IFileSinkFilter2> sink;
    ASSERT_EQ(CreateFileWriter(IID_IFileSinkFilter2, sink.put_void()), S_OK);
    ComPtr<IBaseFilter> writer;
    ASSERT_EQ(sink.As(&writer), S_OK);
    // The filesink element inside the writer's bin, whose location the writer sets.
    GstElement *fileSink = InnerFileSink(writer.get());
    ASSERT_NE(fileSink, nullptr);

    EXPECT_EQ(sink->SetFileName(nullptr, nullptr), E_POINTER);
    // An empty name is refused, and so is a null one.
    EXPECT_EQ(sink->SetFileName("", nullptr), E_INVALIDARG);
    // A path containing a space must reach the location property unchanged.
    ASSERT_EQ(sink->SetFileName("/tmp/some folder/zephtemp.wav", nullptr), S_OK);
    gchar *location = nullptr;
    g_object_get(fileSink, "location", &location, nullptr);
    EXPECT_STREQ(location, "/tmp/some folder/zephtemp.wav");
    // g_object_get returns a copy of a string property, which the caller frees.
    g_free(location);
}

TEST(FileWriter, OnlyOverwriteModeIsKnown)
{
    ComPtr<IFileSinkFilter2> sink;
    ASSERT_EQ(CreateFileWriter(IID_IFileSinkFilter2, sink.put_void()), S_OK);
    EXPECT_EQ(sink->SetMode(AM_FILE_OVERWRITE), S_OK);
    // Any other value is refused: an unknown bit, that bit combined with overwrite, or the top
    // bit.
    for (DWORD flags : {DWORD(0x2), DWORD(0x3), DWORD(0x80000000)})
        EXPECT_EQ(sink->SetMode(flags), E_INVALIDARG) << flags;
}

TEST(FileWriter, HasOneInputPinNamedIn)
{
    ComPtr<IBaseFilter> writer;
    ASSERT_EQ(CreateFileWriter(IID_IBaseFilter, writer.put_void()), S_OK);
    const std::vector<ComPtr<IPin>> pins = AllPins(writer.get());
    ASSERT_EQ(pins.size(), 1u);
    PIN_INFO info;
    ASSERT_EQ(pins[0]->QueryPinInfo(&info), S_OK);
    // QueryPinInfo reports the writer itself as the owner and adds a reference to it, which is
    // released below.
    EXPECT_EQ(info.pFilter, writer.get());
    info.pFilter->Release();
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(info.achName, "in");
}

} // namespace
