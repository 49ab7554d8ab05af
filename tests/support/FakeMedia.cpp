/*
 * Fake DirectShow-style COM objects stand in for the capture stack, created through class
 * factories that Install registers against a test-owned Config. The device enumerator hands out
 * monikers; each moniker yields a property bag with the device's names and a capture filter whose
 * input pins report and change mixer state in a shared, name-keyed LineState map. Every fake
 * object adds itself to a live count, so a test can check that all were released, and graphs also
 * list themselves for LiveGraphs. The fakes log what is called on them into Calls(), which Install
 * clears and which Called and CountCalls search. Install must come before any object is created,
 * because the factories read `g_config`.
 */
#include "support/FakeMedia.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace fake {
namespace {
std::atomic<int> g_live{0};
// Factories read this when each object is made, so changes a test makes to its Config after
// Install affect only objects created later.
Config *g_config = nullptr;
std::vector<FakeGraph *> g_graphs;
// Install never resets this, so serials keep rising across the tests of one process.
int g_graphSerial = 0;

// Copying is deleted so the live count rises and falls exactly once per object.
struct Counted {
    Counted() { ++g_live; }
    ~Counted() { --g_live; }
    Counted(const Counted &) = delete;
    Counted &operator=(const Counted &) = delete;
};

void Log(std::string call)
{
    Calls().push_back(std::move(call));
}

class FakeFilter;

class FakePin final : public ComObject<IPin, IAMAudioInputMixer>, Counted {
public:
    FakePin(IBaseFilter *owner, PIN_DIRECTION dir, LineSpec spec) : m_owner(owner), m_dir(dir), m_spec(std::move(spec))
    {
    }
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        // The mixer interface exists only on input pins whose spec asks for it; the output pin and
        // plain inputs refuse it with a null result.
        if (riid == IID_IAMAudioInputMixer && (!m_spec.hasMixer || m_dir != PINDIR_INPUT)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(riid, ppv);
    }
    HRESULT QueryDirection(PIN_DIRECTION *dir) override
    {
        if (m_spec.directionFails)
            return E_FAIL;
        *dir = m_dir;
        return S_OK;
    }
    HRESULT QueryPinInfo(PIN_INFO *info) override
    {
        if (m_spec.infoFails)
            return E_FAIL;
        info->pFilter = m_owner;
        // A reference is added because whoever receives PIN_INFO releases `pFilter`, as DirectShow
        // requires.
        m_owner->AddRef();
        info->dir = m_dir;
        info->achName = m_spec.name;
        return S_OK;
    }
    HRESULT ConnectedTo(IPin **pin) override
    {
        *pin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    HRESULT put_Enable(BOOL enable) override
    {
        // `to_string` of a BOOL gives its number, e.g. enabling the "Microphone" line logs
        // "put_Enable Microphone 1".
        Log("put_Enable " + m_spec.name + " " + std::to_string(enable));
        // State is keyed by line name in a static map, so pins with the same name share one state,
        // and that state survives the pins and carries across tests.
        Line(m_spec.name).enabled = enable != 0;
        return S_OK;
    }
    HRESULT get_Enable(BOOL *enable) override
    {
        *enable = Line(m_spec.name).enabled;
        return S_OK;
    }
    HRESULT put_MixLevel(double level) override
    {
        // `to_string` of a double writes six decimals: a level of 0.5 logs "put_MixLevel
        // Microphone 0.500000", which is the exact string tests must look for.
        Log("put_MixLevel " + m_spec.name + " " + std::to_string(level));
        Line(m_spec.name).level = level;
        return S_OK;
    }
    HRESULT get_MixLevel(double *level) override
    {
        *level = Line(m_spec.name).level;
        return S_OK;
    }

private:
    IBaseFilter *m_owner; // the filter holds the pin; no reference back
    PIN_DIRECTION m_dir;
    LineSpec m_spec;
};

class PinList final : public ComObject<IEnumPins>, Counted {
public:
    explicit PinList(std::vector<ComPtr<IPin>> pins) : m_pins(std::move(pins)) {}
    // However many pins are asked for, at most one is returned per call; past the end it gives
    // S_FALSE with zero fetched. MakeRef gives the caller its own reference while the list keeps
    // the pin.
    HRESULT Next(ULONG, IPin **pins, ULONG *fetched) override
    {
        if (fetched)
            *fetched = 0;
        if (m_pos >= m_pins.size())
            return S_FALSE;
        *pins = MakeRef(m_pins[m_pos++].get()).Detach();
        if (fetched)
            *fetched = 1;
        return S_OK;
    }
    HRESULT Reset() override
    {
        m_pos = 0;
        return S_OK;
    }

private:
    std::vector<ComPtr<IPin>> m_pins;
    size_t m_pos = 0;
};

class FakeFilter : public ComObject<IBaseFilter>, Counted {
public:
    FakeFilter(std::string label, const std::vector<LineSpec> &inputs, int outputs, bool enumFails = false)
        : m_label(std::move(label)), m_enumFails(enumFails)
    {
        // Input pins come first and the output pin last, which is the order enumeration returns
        // them in.
        for (const LineSpec &l : inputs)
            m_pins.push_back(ComPtr<IPin>::Attach(new FakePin(this, PINDIR_INPUT, l)));
        for (int i = 0; i < outputs; ++i)
            m_pins.push_back(ComPtr<IPin>::Attach(new FakePin(this, PINDIR_OUTPUT, LineSpec{m_label + " out"})));
    }
    HRESULT EnumPins(IEnumPins **pins) override
    {
        if (m_enumFails)
            return E_FAIL;
        *pins = new PinList(m_pins);
        return S_OK;
    }
    HRESULT JoinFilterGraph(IFilterGraph *, const char *) override { return S_OK; }
    const std::string &Label() const { return m_label; }

protected:
    ~FakeFilter() override
    {
        // Pins point back at this filter; drop them first.
        m_pins.clear();
    }

private:
    std::string m_label;
    bool m_enumFails;
    std::vector<ComPtr<IPin>> m_pins;
};

class FakeFileWriter final : public FakeFilter, public IFileSinkFilter2 {
public:
    FakeFileWriter() : FakeFilter("File Writer", {LineSpec{"in"}}, 0) {}
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        // The file-sink interface is answered here, with a reference taken, before falling back to
        // the filter's own interfaces.
        if (riid == IID_IFileSinkFilter2) {
            *ppv = static_cast<IFileSinkFilter2 *>(this);
            AddRef();
            return S_OK;
        }
        return FakeFilter::QueryInterface(riid, ppv);
    }
    // Both interfaces forward to the filter's single count, so one Release balances an AddRef made
    // through either of them.
    ULONG AddRef() override { return FakeFilter::AddRef(); }
    ULONG Release() override { return FakeFilter::Release(); }
    // The name is only logged; no file is written.
    HRESULT SetFileName(const char *name, const void *) override
    {
        Log(std::string("SetFileName ") + name);
        return S_OK;
    }
    HRESULT SetMode(DWORD flags) override
    {
        Log("SetMode " + std::to_string(flags));
        return S_OK;
    }
};

class FakePropertyBag final : public ComObject<IPropertyBag>, Counted {
public:
    explicit FakePropertyBag(DeviceSpec spec) : m_spec(std::move(spec)) {}
    HRESULT Read(const char *name, VARIANT *value, void *) override
    {
        // DevicePath is answered only when the spec has a path; an empty path falls through to the
        // FriendlyName check and fails.
        if (!m_spec.path.empty() && std::string(name) == "DevicePath") {
            value->vt = VT_BSTR;
            value->bstrVal = m_spec.path;
            return S_OK;
        }
        if (m_spec.nameFails || std::string(name) != "FriendlyName")
            return E_FAIL;
        value->vt = VT_BSTR;
        value->bstrVal = m_spec.name;
        return S_OK;
    }

private:
    DeviceSpec m_spec;
};

class FakeMoniker final : public ComObject<IMoniker>, Counted {
public:
    explicit FakeMoniker(DeviceSpec spec) : m_spec(std::move(spec)) {}
    HRESULT BindToStorage(void *, IMoniker *, REFIID riid, void **ppv) override
    {
        // With `bagFails` the device cannot be named at all, since no property bag is created.
        if (m_spec.bagFails)
            return E_FAIL;
        return CreateComObject<FakePropertyBag>(riid, ppv, m_spec);
    }
    HRESULT BindToObject(void *, IMoniker *, REFIID riid, void **ppv) override
    {
        // The bind is logged before the failure check, so a failing bind still shows in Calls().
        Log("BindToObject " + m_spec.name);
        if (m_spec.bindFails)
            return E_FAIL;
        return CreateComObject<FakeFilter>(riid, ppv, "Capture " + m_spec.name, m_spec.lines, m_spec.outputPin ? 1 : 0,
                                           m_spec.enumPinsFails);
    }

private:
    DeviceSpec m_spec;
};

class FakeMonikerList final : public ComObject<IEnumMoniker>, Counted {
public:
    explicit FakeMonikerList(std::vector<DeviceSpec> devices) : m_devices(std::move(devices)) {}
    // Each call creates a fresh moniker holding a copy of the spec, so after Reset the same device
    // comes back as a new object.
    HRESULT Next(ULONG, IMoniker **out, ULONG *fetched) override
    {
        if (fetched)
            *fetched = 0;
        if (m_pos >= m_devices.size())
            return S_FALSE;
        *out = new FakeMoniker(m_devices[m_pos++]);
        if (fetched)
            *fetched = 1;
        return S_OK;
    }
    HRESULT Reset() override
    {
        m_pos = 0;
        return S_OK;
    }

private:
    std::vector<DeviceSpec> m_devices;
    size_t m_pos = 0;
};

class FakeDevEnum final : public ComObject<ICreateDevEnum>, Counted {
public:
    FakeDevEnum(std::vector<DeviceSpec> devices, bool noCategory) : m_devices(std::move(devices)), m_none(noCategory) {}
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker **out, DWORD) override
    {
        *out = nullptr;
        // Only the audio input category lists anything; other categories, or any category under
        // `noCategory`, give S_FALSE and no enumerator.
        if (!(category == CLSID_AudioInputDeviceCategory) || m_none)
            return S_FALSE;
        *out = new FakeMonikerList(m_devices);
        return S_OK;
    }

private:
    std::vector<DeviceSpec> m_devices;
    bool m_none;
};

class FakeBuilder final : public ComObject<ICaptureGraphBuilder2>, Counted {
public:
    HRESULT SetFiltergraph(IGraphBuilder *graph) override
    {
        // The builder holds its own reference, so the graph stays alive at least as long as the
        // builder.
        m_graph = MakeRef(graph);
        return S_OK;
    }

private:
    ComPtr<IGraphBuilder> m_graph;
};

} // namespace

std::vector<std::string> &Calls()
{
    // Install is the only place that clears this, so each test's log starts empty when the fixture
    // installs the fakes.
    static std::vector<std::string> calls;
    return calls;
}

bool Called(const std::string &call)
{
    return CountCalls(call) > 0;
}

int CountCalls(const std::string &call)
{
    return int(std::count(Calls().begin(), Calls().end(), call));
}

int LiveObjects()
{
    return g_live;
}

LineState &Line(const std::string &name)
{
    static std::map<std::string, LineState> lines;
    // `operator[]` creates a default state the first time a name is used.
    return lines[name];
}

FakeGraph::FakeGraph(GraphOptions options) : serial(g_graphSerial++), m_options(options)
{
    // The graph counts itself here by hand and registers for LiveGraphs; the destructor undoes
    // both.
    ++g_live;
    g_graphs.push_back(this);
}

FakeGraph::~FakeGraph()
{
    --g_live;
    g_graphs.erase(std::find(g_graphs.begin(), g_graphs.end(), this));
}

HRESULT FakeGraph::QueryInterface(REFIID riid, void **ppv)
{
    // Options can hide either interface so tests can reach the code paths for a missing interface.
    if ((riid == IID_IMediaControl && m_options.noMediaControl) ||
        (riid == IID_IMediaEventEx && m_options.noMediaEvent)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, ppv);
}

HRESULT FakeGraph::AddFilter(IBaseFilter *filter, const char *name)
{
    Log(std::string("AddFilter ") + name);
    // A reference is kept with the name; duplicate names are stored side by side.
    m_filters.emplace_back(name, MakeRef(filter));
    return S_OK;
}

HRESULT FakeGraph::RemoveFilter(IBaseFilter *filter)
{
    // The filter is found by pointer; one not in the graph gives VFW_E_NOT_IN_GRAPH and logs
    // nothing.
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [filter](auto &f) { return f.second.get() == filter; });
    if (it == m_filters.end())
        return VFW_E_NOT_IN_GRAPH;
    Log("RemoveFilter " + it->first);
    m_filters.erase(it);
    return S_OK;
}

HRESULT FakeGraph::Render(IPin *)
{
    Log("Render");
    return m_options.renderResult;
}

HRESULT FakeGraph::Run()
{
    Log("Run");
    // A failing Run is still logged, but `state` keeps its previous value.
    if (m_options.runFails)
        return E_FAIL;
    state = "running";
    return S_OK;
}

HRESULT FakeGraph::Pause()
{
    Log("Pause");
    state = "paused";
    return S_OK;
}

HRESULT FakeGraph::PrepareCapture()
{
    Log("PrepareCapture");
    state = "listening";
    return S_OK;
}

HRESULT FakeGraph::StartCapture()
{
    Log("StartCapture");
    state = "capturing";
    return S_OK;
}

HRESULT FakeGraph::Stop()
{
    Log("Stop");
    state = "stopped";
    return S_OK;
}

HRESULT FakeGraph::StopWhenReady()
{
    Log("StopWhenReady");
    state = "stopped";
    // As the real graph: the files are finished, the program may let go of them.
    QueueEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

HRESULT FakeGraph::GetEvent(long *code, LONG_PTR *param1, LONG_PTR *param2, long)
{
    // An empty queue answers E_ABORT, which ends a caller's loop that drains events.
    if (m_events.empty())
        return E_ABORT;
    const Event e = m_events.front();
    m_events.pop_front();
    *code = e.code;
    *param1 = e.p1;
    *param2 = e.p2;
    // Only the code and the second parameter are logged, e.g. EC_COMPLETE queued with `(S_OK, 0)`
    // logs its code followed by " 0".
    Log("GetEvent " + std::to_string(e.code) + " " + std::to_string(e.p2));
    return S_OK;
}

HRESULT FakeGraph::FreeEventParams(long code, LONG_PTR, LONG_PTR)
{
    Log("FreeEventParams " + std::to_string(code));
    return S_OK;
}

HRESULT FakeGraph::SetNotifyWindow(HWND hwnd, long msg, LONG_PTR instance)
{
    m_hwnd = hwnd;
    m_msg = msg;
    m_instance = instance;
    return S_OK;
}

void FakeGraph::QueueEvent(long code, LONG_PTR param1, LONG_PTR param2)
{
    m_events.push_back(Event{code, param1, param2});
    // Without a notify window, events still queue but no message is posted; with one, each event
    // posts the stored message with `instance` as its lParam.
    if (m_hwnd)
        PostMessage(m_hwnd, UINT(m_msg), 0, m_instance);
}

std::vector<std::string> FakeGraph::FilterNames() const
{
    std::vector<std::string> names;
    for (const auto &f : m_filters)
        names.push_back(f.first);
    return names;
}

std::vector<FakeGraph *> LiveGraphs()
{
    // A copy is returned, so graphs destroyed while a caller walks the list do not change it.
    return g_graphs;
}

void Install(Config *config)
{
    g_config = config;
    Calls().clear();
    // Each factory checks its failure flag at the moment of creation, so a test can make creation
    // fail by setting the flag at any point before the dialog reaches that step.
    CoRegisterClass(CLSID_FilterGraph, [](REFIID riid, void **ppv) {
        if (g_config->graphFails)
            return REGDB_E_CLASSNOTREG;
        return CreateComObject<FakeGraph>(riid, ppv, g_config->graph);
    });
    CoRegisterClass(CLSID_CaptureGraphBuilder2,
                    [](REFIID riid, void **ppv) { return CreateComObject<FakeBuilder>(riid, ppv); });
    CoRegisterClass(CLSID_SystemDeviceEnum, [](REFIID riid, void **ppv) {
        if (g_config->devEnumFails)
            return REGDB_E_CLASSNOTREG;
        return CreateComObject<FakeDevEnum>(riid, ppv, g_config->devices, g_config->noCategory);
    });
    CoRegisterClass(CLSID_FileWriter, [](REFIID riid, void **ppv) {
        Log("Create File Writer");
        return CreateComObject<FakeFileWriter>(riid, ppv);
    });
    CoRegisterClass(CLSID_EncoderFilter, [](REFIID riid, void **ppv) {
        if (g_config->encoderMissing)
            return REGDB_E_CLASSNOTREG;
        Log("Create WAV Dest");
        // The encoder filter is labelled "WAV Dest" and has one input pin named "In" and one
        // output pin.
        return CreateComObject<FakeFilter>(riid, ppv, "WAV Dest", std::vector<LineSpec>{LineSpec{"In"}}, 1);
    });
}

void Uninstall()
{
    // Registering a null factory removes each class, so later creations of these classes do not
    // reach the fakes.
    for (const CLSID &c :
         {CLSID_FilterGraph, CLSID_CaptureGraphBuilder2, CLSID_SystemDeviceEnum, CLSID_FileWriter, CLSID_EncoderFilter})
        CoRegisterClass(c, nullptr);
    g_config = nullptr;
}

} // namespace fake
