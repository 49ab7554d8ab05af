// The capture filter's peak meter against the private sound server, in the
// format the server really delivers (16-bit on PulseAudio, float on
// PipeWire): it follows a tone played into the line, reads silence when
// nothing plays, and reads silence once the device is gone even though the
// server moved the stream to a line where a tone plays.
#include "platform/media/GstFilter.h"
#include "platform/pulse/CaptureFilter.h"
#include "support/PulseDaemon.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

using namespace std::chrono_literals;

constexpr double kMinus6Db = 0.501187;

void Pump(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

double Db(float peak)
{
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -200.0;
}

// The filter's bin straight into a fakesink, so the capture keeps the
// server's own format up to the converter the meter reads in front of.
class Streaming {
public:
    explicit Streaming(IBaseFilter *filter)
    {
        ComPtr<IGstFilter> gst;
        if (FAILED(filter->QueryInterface(IGstFilter::iid, gst.put_void())))
            return;
        m_pipeline = gst_pipeline_new(nullptr);
        m_bin = gst->Element();
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline), m_bin, sink, nullptr);
        m_running = gst_element_link(m_bin, sink) &&
                    gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    ~Streaming()
    {
        if (!m_pipeline)
            return;
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), m_bin); // the filter keeps its bin
        gst_object_unref(m_pipeline);
    }
    Streaming(const Streaming &) = delete;
    Streaming &operator=(const Streaming &) = delete;
    bool Running() const { return m_running; }

private:
    GstElement *m_pipeline = nullptr;
    GstElement *m_bin = nullptr;
    bool m_running = false;
};

ComPtr<IBaseFilter> MonitorFilter(const std::string &sink)
{
    const pulse::CaptureDevice device{"sink:" + sink, "Meter Test", {{"Monitor", sink + ".monitor", {}}}};
    ComPtr<IBaseFilter> filter;
    pulse::CreateCaptureFilter(device, IID_IBaseFilter, filter.put_void());
    return filter;
}

// The highest peak over a stretch, read 25 times a second as the meter does.
double PeakDbOver(IBaseFilter *filter, std::chrono::milliseconds time)
{
    ComPtr<IAudioMeterInformation> meter;
    if (FAILED(filter->QueryInterface(IID_IAudioMeterInformation, meter.put_void())))
        return 1000.0;
    float peak = 0.0f, highest = 0.0f;
    meter->GetPeakValue(&peak); // what came before the stretch
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        Pump(40ms);
        if (meter->GetPeakValue(&peak) == S_OK)
            highest = std::max(highest, peak);
    }
    return Db(highest);
}

struct ToneCase {
    const char *what;
    double peak; // 0: nothing plays
    double lowestDb, highestDb;
};
void PrintTo(const ToneCase &c, std::ostream *os)
{
    *os << c.what;
}

class MeterFollowsLineTest : public PulseTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(MeterFollowsLineTest, PeakReadsWhatPlaysIntoTheLine)
{
    const ToneCase &c = GetParam();
    auto reader = daemon.KeepReading(daemon.SinkName());
    ComPtr<IBaseFilter> filter = MonitorFilter(daemon.SinkName());
    ASSERT_TRUE(filter);
    const Streaming stream(filter.get());
    ASSERT_TRUE(stream.Running());
    std::unique_ptr<PulseDaemon::Playing> tone;
    if (c.peak > 0)
        tone = std::make_unique<PulseDaemon::Playing>(daemon, daemon.SinkName(), daemon.ToneFile(c.peak, 3.0));
    Pump(1000ms); // the player under way
    const double db = PeakDbOver(filter.get(), 1000ms);
    EXPECT_GE(db, c.lowestDb) << c.what;
    EXPECT_LE(db, c.highestDb) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Tones, MeterFollowsLineTest,
                         ::testing::Values(ToneCase{"tone_at_minus_6_dBFS", kMinus6Db, -7.0, -5.0},
                                           ToneCase{"tone_at_minus_20_dBFS", 0.1, -21.0, -19.0},
                                           ToneCase{"silence", 0.0, -1000.0, -60.0}),
                         [](const auto &param) { return std::string(param.param.what); });

// The meter asks 25 times a second and the capture delivers a buffer 20
// times, so two readings often fall between the same two buffers; the
// second must not show a dip the line never had. Read twice as often here,
// so that this happens at every other reading.
TEST_F(PulseTest, ASteadyToneReadsSteadilyAtEveryReading)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    ComPtr<IBaseFilter> filter = MonitorFilter(daemon.SinkName());
    ASSERT_TRUE(filter);
    const Streaming stream(filter.get());
    ASSERT_TRUE(stream.Running());
    const PulseDaemon::Playing tone(daemon, daemon.SinkName(), daemon.ToneFile(kMinus6Db, 3.0));
    Pump(1000ms);
    ComPtr<IAudioMeterInformation> meter;
    ASSERT_EQ(filter->QueryInterface(IID_IAudioMeterInformation, meter.put_void()), S_OK);
    float peak = 0.0f;
    meter->GetPeakValue(&peak);
    int dips = 0;
    for (int reading = 0; reading < 50; ++reading) {
        Pump(20ms);
        ASSERT_EQ(meter->GetPeakValue(&peak), S_OK);
        dips += Db(peak) < -7.0 ? 1 : 0;
    }
    // A loaded machine may hold the capture back now and then.
    EXPECT_LE(dips, 3) << "readings below -7 dB out of 50";
}

TEST_F(PulseTest, MeterReadsSilenceOnceTheDeviceIsRemoved)
{
    const int module = daemon.AddNullSink("meter_deck", "Meter Deck");
    ASSERT_GE(module, 0);
    auto reader = daemon.KeepReading("meter_deck");
    auto otherReader = daemon.KeepReading(daemon.SinkName());
    ComPtr<IBaseFilter> filter = MonitorFilter("meter_deck");
    ASSERT_TRUE(filter);
    const Streaming stream(filter.get());
    ASSERT_TRUE(stream.Running());
    // The server moves the stream of a removed source to another one; a
    // tone plays there too, which the meter must not show.
    const PulseDaemon::Playing elsewhere(daemon, daemon.SinkName(), daemon.ToneFile(kMinus6Db, 5.0));
    {
        const PulseDaemon::Playing tone(daemon, "meter_deck", daemon.ToneFile(kMinus6Db, 5.0));
        Pump(1000ms);
        ASSERT_GT(PeakDbOver(filter.get(), 500ms), -7.0) << "the tone reaches the meter first";
        reader.reset();
        ASSERT_TRUE(daemon.UnloadModule(module));
        Pump(1000ms); // the server's news of the loss
        EXPECT_LT(PeakDbOver(filter.get(), 1000ms), -60.0);
    }
}

} // namespace
