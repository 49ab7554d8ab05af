// The system device enumerator against the private sound server: which
// devices it lists and in what order, what their monikers bind, and what it
// does when there is no server or one that never answers.
#include "platform/media/GstFilter.h"
#include "platform/pulse/PulseClasses.h"
#include "support/PulseDaemon.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace {

// A listed device's friendly name, kept with its moniker so a test can bind the device later.
struct Listed {
    std::string name;
    ComPtr<IMoniker> moniker;
};

// Clears the output, then asks the system device enumerator for the category; any result other
// than S_OK is returned as is after checking that no enumerator came with it.
HRESULT ListDevices(std::vector<Listed> *devices, const CLSID &category = CLSID_AudioInputDeviceCategory)
{
    devices->clear();
    ComPtr<ICreateDevEnum> devEnum;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, &devEnum);
    if (FAILED(hr))
        return hr;
    ComPtr<IEnumMoniker> monikers;
    hr = devEnum->CreateClassEnumerator(category, monikers.put(), 0);
    if (hr != S_OK) {
        EXPECT_FALSE(monikers) << "no devices must come with a null enumerator";
        return hr;
    }
    ComPtr<IMoniker> moniker;
    // Pulls monikers one at a time until Next stops returning S_OK, reading each one's
    // FriendlyName through its property bag.
    while (monikers->Next(1, moniker.put(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()), S_OK);
        VARIANT name;
        // Setting vt before Read asks the bag for a string value.
        name.vt = VT_BSTR;
        EXPECT_EQ(bag->Read("FriendlyName", &name, nullptr), S_OK);
        devices->push_back({name.bstrVal, moniker});
    }
    // hr still holds the S_OK from CreateClassEnumerator; the value Next returned when the list
    // ran out is not passed on.
    return hr;
}

// Friendly names in listing order, so whole lists can be compared in one assertion.
std::vector<std::string> Names(const std::vector<Listed> &devices)
{
    std::vector<std::string> names;
    for (const Listed &d : devices)
        names.push_back(d.name);
    return names;
}

// Adds a test failure if binding fails and returns the null filter, so the caller's own checks
// then fail too.
ComPtr<IBaseFilter> Bind(const Listed &device)
{
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(device.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
    return filter;
}

// Names of the filter's pins in one direction, in the order PinsOf gives them.
std::vector<std::string> PinNames(IBaseFilter *filter, PIN_DIRECTION dir)
{
    std::vector<std::string> names;
    for (const ComPtr<IPin> &pin : PinsOf(filter, dir)) {
        PIN_INFO info;
        pin->QueryPinInfo(&info);
        // QueryPinInfo hands back a counted reference to the owning filter, which has to be
        // released here.
        if (info.pFilter)
            info.pFilter->Release();
        names.push_back(info.achName);
    }
    return names;
}

// Null when the pin lacks IAMAudioInputMixer; the result of As is deliberately not checked so
// callers can assert on presence.
ComPtr<IAMAudioInputMixer> Mixer(const ComPtr<IPin> &pin)
{
    ComPtr<IAMAudioInputMixer> mixer;
    pin.As(&mixer);
    return mixer;
}

class PulseDevicesTest : public PulseTest {
protected:
    void SetUp() override
    {
        // The base fixture starts the daemon first, so the classes are registered with the server
        // already reachable.
        PulseTest::SetUp();
        RegisterPulseClasses();
    }
};

TEST_F(PulseDevicesTest, NullSinkIsADeviceWithItsMonitorLine)
{
    std::vector<Listed> devices;
    ASSERT_EQ(ListDevices(&devices), S_OK);
    ASSERT_EQ(Names(devices), std::vector<std::string>{daemon.SinkDescription()});

    ComPtr<IBaseFilter> filter = Bind(devices[0]);
    ASSERT_TRUE(filter);
    // The single input line is the sink's monitor, named by its description.
    EXPECT_EQ(PinNames(filter.get(), PINDIR_INPUT), std::vector<std::string>{"Monitor of " + daemon.SinkDescription()});
    EXPECT_EQ(PinNames(filter.get(), PINDIR_OUTPUT), std::vector<std::string>{"Capture"});

    // The output pin is a pad of the filter's bin; the lines are mixers.
    ComPtr<IGstFilter> gst;
    ASSERT_EQ(filter.As(&gst), S_OK);
    ComPtr<IGstPin> out;
    ASSERT_EQ(PinsOf(filter.get(), PINDIR_OUTPUT)[0].As(&out), S_OK);
    // The output pin's pad must belong directly to the filter's own element.
    EXPECT_EQ(GST_OBJECT_PARENT(out->Pad()), GST_OBJECT(gst->Element()));
    EXPECT_TRUE(Mixer(PinsOf(filter.get(), PINDIR_INPUT)[0]));
    // Only input lines carry a mixer; the capture output does not.
    EXPECT_FALSE(Mixer(PinsOf(filter.get(), PINDIR_OUTPUT)[0]));
}

TEST_F(PulseDevicesTest, CardlessSinksAndSourcesGoByTheirServerNames)
{
    ASSERT_GE(daemon.AddNullSource("lone_in", "Lone Input"), 0);
    ASSERT_GE(daemon.AddNullSink("second_out", "Second Output"), 0);
    std::vector<Listed> devices;
    ASSERT_EQ(ListDevices(&devices), S_OK);
    // lone_in, second_out, tombrello_out: not the order they were loaded in.
    ASSERT_EQ(Names(devices), (std::vector<std::string>{"Lone Input", "Second Output", daemon.SinkDescription()}));

    // A source of its own has itself as its one line.
    ComPtr<IBaseFilter> source = Bind(devices[0]);
    // A standalone source has no monitor of its own, so its description names its only line.
    EXPECT_EQ(PinNames(source.get(), PINDIR_INPUT), std::vector<std::string>{"Lone Input"});
}

TEST_F(PulseDevicesTest, SameNamedDevicesBindTheirOwnDevice)
{
    ASSERT_GE(daemon.AddNullSink("twin_a", "Twin Output"), 0);
    ASSERT_GE(daemon.AddNullSink("twin_b", "Twin Output"), 0);
    std::vector<Listed> devices;
    ASSERT_EQ(ListDevices(&devices), S_OK);
    // Both twins share a description, so only their order and binding can tell them apart.
    ASSERT_EQ(Names(devices), (std::vector<std::string>{daemon.SinkDescription(), "Twin Output", "Twin Output"}));

    // Each entry's line is its own sink's monitor: setting one level moves only that source.
    auto first = Mixer(PinsOf(Bind(devices[1]).get(), PINDIR_INPUT)[0]);
    auto second = Mixer(PinsOf(Bind(devices[2]).get(), PINDIR_INPUT)[0]);
    ASSERT_TRUE(first && second);
    // Setting the first twin to 0.25 must change twin_a's monitor alone, with twin_b staying at
    // full volume 1.0.
    ASSERT_EQ(first->put_MixLevel(0.25), S_OK);
    EXPECT_NEAR(daemon.SourceVolume("twin_a.monitor").value_or(-1), 0.25, 1e-3);
    EXPECT_NEAR(daemon.SourceVolume("twin_b.monitor").value_or(-1), 1.0, 1e-3);
    ASSERT_EQ(second->put_MixLevel(0.5), S_OK);
    EXPECT_NEAR(daemon.SourceVolume("twin_b.monitor").value_or(-1), 0.5, 1e-3);
    EXPECT_NEAR(daemon.SourceVolume("twin_a.monitor").value_or(-1), 0.25, 1e-3);
}

TEST_F(PulseDevicesTest, PropertyBagAnswersTheFriendlyNameAndTheDevicePath)
{
    std::vector<Listed> devices;
    ASSERT_EQ(ListDevices(&devices), S_OK);
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(devices[0].moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()), S_OK);
    VARIANT value;
    EXPECT_EQ(bag->Read("FriendlyName", &value, nullptr), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(value.bstrVal, daemon.SinkDescription());
    // Resets vt to VT_EMPTY before each read, so the later VT_EMPTY check shows the CLSID read
    // left the variant untouched.
    VariantInit(&value);
    EXPECT_EQ(bag->Read("DevicePath", &value, nullptr), S_OK);
    // The path is "sink:" plus the server's sink name, unlike the friendly name, which may repeat.
    EXPECT_EQ(value.bstrVal, "sink:" + daemon.SinkName()) << "the device's stable identity on the server";
    VariantInit(&value);
    // An unknown property name is rejected with E_INVALIDARG.
    EXPECT_EQ(bag->Read("CLSID", &value, nullptr), E_INVALIDARG);
    EXPECT_EQ(value.vt, VT_EMPTY);

    ComPtr<IBaseFilter> notABag;
    // BindToStorage serves only the property bag; asking it for a filter gives E_NOINTERFACE.
    EXPECT_EQ(devices[0].moniker->BindToStorage(nullptr, nullptr, IID_IBaseFilter, notABag.put_void()), E_NOINTERFACE);
}

TEST_F(PulseDevicesTest, OtherCategoriesHaveNoDevices)
{
    // A category other than audio input; the enumerator must answer S_FALSE with no enumerator for
    // it.
    const CLSID videoCategory = {0x860bb310, 0x5d01, 0x11d0, {0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
    std::vector<Listed> devices;
    EXPECT_EQ(ListDevices(&devices, videoCategory), S_FALSE);
}

TEST_F(PulseDevicesTest, DeviceGoneSinceListingBindsNoFilter)
{
    const int module = daemon.AddNullSink("brief_out", "Brief Output");
    std::vector<Listed> devices;
    ASSERT_EQ(ListDevices(&devices), S_OK);
    // The new sink plus the fixture's own, with the new one listed first.
    ASSERT_EQ(devices.size(), 2u);
    ASSERT_EQ(Names(devices)[0], "Brief Output");
    ASSERT_TRUE(daemon.UnloadModule(module));
    // pipewire-pulse answers the unload before its node is gone.
    ASSERT_TRUE(daemon.WaitForSink("brief_out", false));
    ComPtr<IBaseFilter> filter;
    // The moniker was made while the sink existed, but binding checks the server again, fails, and
    // leaves the output null.
    EXPECT_TRUE(FAILED(devices[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void())));
    EXPECT_FALSE(filter);
}

TEST_F(PulseDevicesTest, NoServerMeansNoDevicesUntilItIsBack)
{
    daemon.Stop();
    std::vector<Listed> devices;
    // With no server the category is empty (S_FALSE), not an error.
    EXPECT_EQ(ListDevices(&devices), S_FALSE);

    std::string error;
    ASSERT_TRUE(daemon.Restart(&error)) << error;
    // The enumerator contacts the server again on each call, so the restarted daemon's sink shows
    // up without any re-registration.
    ASSERT_EQ(ListDevices(&devices), S_OK);
    EXPECT_EQ(Names(devices), std::vector<std::string>{daemon.SinkDescription()});
}

// A socket that takes connections and never says a word.
class SilentServer {
public:
    // Zero-initialising the address and copying at most one byte less than sun_path keeps the path
    // null-terminated, even when it is truncated.
    explicit SilentServer(const std::string &path) : m_fd(socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // It never calls accept, so clients connect through the backlog of 4 but never get a
        // reply.
        m_listening = bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(m_fd, 4) == 0;
    }
    ~SilentServer() { close(m_fd); }
    // Not copyable, so the descriptor is closed exactly once.
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    bool Listening() const { return m_listening; }

private:
    int m_fd;
    bool m_listening = false;
};

TEST_F(PulseDevicesTest, ServerThatNeverAnswersMeansNoDevices)
{
    // Stopping the daemon frees its socket, but the runtime directory stays usable for the silent
    // socket.
    daemon.Stop();
    const std::string path = daemon.RuntimeDir() + "/silent";
    SilentServer silent(path);
    ASSERT_TRUE(silent.Listening());
    // Restored by the daemon object with the rest of the environment.
    setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

    const auto started = std::chrono::steady_clock::now();
    std::vector<Listed> devices;
    // S_FALSE here means the enumerator gives up on an unresponsive server and treats the category
    // as empty.
    EXPECT_EQ(ListDevices(&devices), S_FALSE);
    // Bounded, not hung: the wait for the server is a few seconds at most.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

} // namespace
