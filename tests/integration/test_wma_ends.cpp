// The .wma holds the whole take: the same samples as the temporary WAV,
// from the first to the last, in the same place. WMA decoders leave out
// the encoder's first frame (46 ms) and the encoder keeps back a last frame
// that is not whole, so a take that goes in as it is loses both ends.
#include "support/MediaProbe.h"
#include "support/RecorderFixture.h"
#include "support/Sweep.h"

// After the fixture: GLib's TRUE and FALSE would hide our own.
#include "platform/media/AsfPackets.h"
#include "platform/media/WmaEncoder.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 16000; // enough to place the noise to a sample

// Where `b` lies against `a` (b[i + lag] matches a[i]), searched within
// `maxLag` samples either way, and how well it matches there (0..1).
std::pair<int, double> BestLag(const std::vector<float> &a, const std::vector<float> &b, int maxLag)
{
    int best = 0;
    double bestScore = -1;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0, ea = 0, eb = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || j >= static_cast<long>(b.size()))
                continue;
            const double x = a[i], y = b[static_cast<size_t>(j)];
            sum += x * y;
            ea += x * x;
            eb += y * y;
        }
        const double score = ea > 0 && eb > 0 ? sum / std::sqrt(ea * eb) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return {best, bestScore};
}

class WmaEndsTest : public RecorderFixture {};

TEST_F(WmaEndsTest, TheWmaHoldsEverySampleOfTheTakeInItsPlace)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    const QString noise = OutputPath(QStringLiteral("noise.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"),
                                {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                 QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
                                 noise, QStringLiteral("synth"), QStringLiteral("4"), QStringLiteral("whitenoise"),
                                 QStringLiteral("vol"), QStringLiteral("0.3")}),
              0);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    const QString out = OutputPath(QStringLiteral("noise.wma"));
    dlg->m_editOutput->setText(out);
    // Noise from before Record to after Stop: both ends of the take cut
    // through it, so a sample lost at either end shows.
    std::thread player([&] { daemon.Play(daemon.SinkName(), noise.toStdString()); });
    Wait(500);
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    Wait(2000);
    ASSERT_TRUE(StopAndFinish());
    player.join();

    const std::vector<float> wav = DecodeMono(dlg->m_szTempWavFile, kRate);
    const std::vector<float> wma = DecodeMono(out, kRate);
    ASSERT_GT(wav.size(), static_cast<size_t>(kRate)) << "the take holds its noise";
    const auto [lag, score] = BestLag(wav, wma, kRate / 10);
    EXPECT_GT(score, 0.8) << "the .wma holds the take's noise";
    EXPECT_LE(std::abs(lag), kRate / 500)
        << "the .wma's samples are " << lag * 1000.0 / kRate << " ms off the temporary WAV's";
    // Every sample up to the last is there (at most two frames of silence follow it).
    const double missing = (static_cast<double>(wav.size()) - static_cast<double>(wma.size()) + lag) / kRate;
    EXPECT_LE(missing, 0.002) << "the .wma ends " << missing * 1000 << " ms before the take";
    EXPECT_LE(-missing, 0.1) << "the .wma runs on " << -missing * 1000 << " ms after the take";
}

// 16-bit stereo white noise at 44.1 kHz, the same on every run.
std::vector<std::int16_t> Noise(int frames)
{
    std::vector<std::int16_t> samples(static_cast<size_t>(frames) * 2);
    std::uint32_t state = 12345;
    for (std::int16_t &s : samples) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<int>(state >> 16) - 32768) / 3;
    }
    return samples;
}

QByteArray WavOf(const std::vector<std::int16_t> &samples, int rate)
{
    QByteArray b;
    auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    b.append("RIFF");
    le(36 + data, 4);
    b.append("WAVEfmt ");
    le(16, 4);
    le(1, 2);
    le(2, 2);
    le(static_cast<std::uint32_t>(rate), 4);
    le(static_cast<std::uint32_t>(rate) * 4, 4);
    le(4, 2);
    le(16, 2);
    b.append("data");
    le(data, 4);
    for (std::int16_t s : samples)
        le(static_cast<std::uint16_t>(s), 2);
    return b;
}

// The take's audio through the encoder and the muxer as the capture feeds
// them, in buffers of `frames`; true once the file is finished.
bool EncodeInBuffers(const std::vector<std::int16_t> &samples, int rate, int frames, const QString &out)
{
    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *source = gst_element_factory_make("appsrc", nullptr);
    GstElement *mux = gst_element_factory_make("asfmux", nullptr);
    GstElement *sink = gst_element_factory_make("filesink", nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, mux, sink, nullptr);
    GstElement *encoder = AddWmaEncoder(pipeline);
    GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, rate,
                                        "channels", G_TYPE_INT, 2, "layout", G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);
    g_object_set(encoder, "bitrate", 128000, nullptr);
    g_object_set(mux, "preroll", guint64(0), nullptr);
    g_object_set(sink, "location", QFile::encodeName(out).constData(), nullptr);
    PadWmaStream(encoder);
    FixPaddedPackets(mux);
    bool ended = gst_element_link_many(source, encoder, mux, sink, nullptr) &&
                 gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    const size_t total = samples.size() / 2;
    for (size_t at = 0; ended && at < total; at += static_cast<size_t>(frames)) {
        const size_t n = std::min(static_cast<size_t>(frames), total - at);
        GstBuffer *buffer = gst_buffer_new_memdup(samples.data() + 2 * at, n * 4);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(at, GST_SECOND, static_cast<guint64>(rate));
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(n, GST_SECOND, static_cast<guint64>(rate));
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
        gst_buffer_unref(buffer);
        ended = flow == GST_FLOW_OK;
    }
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(source, "end-of-stream", &flow);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *message =
        gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ended = ended && message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ended;
}

struct BufferCase {
    const char *what;
    int frames;
};

void PrintTo(const BufferCase &c, std::ostream *os)
{
    *os << c.what << " (" << c.frames << " frames)";
}

class WmaBufferTest : public ::testing::TestWithParam<BufferCase> {};

// The encoder takes a frame (2048 samples) at a time; whatever the buffers
// the audio comes in, shorter or longer than a frame or all at once, every
// sample reaches the file, in its place.
TEST_P(WmaBufferTest, EverySampleReachesTheFileWhateverTheBuffers)
{
    gst_init(nullptr, nullptr);
    constexpr int rate = 44100;
    const std::vector<std::int16_t> samples = Noise(rate * 3 / 2);
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("take.wav")), out = dir.filePath(QStringLiteral("take.wma"));
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(WavOf(samples, rate));
    file.close();
    ASSERT_TRUE(EncodeInBuffers(samples, rate, GetParam().frames, out));

    const std::vector<float> input = DecodeMono(wav, kRate);
    const std::vector<float> wma = DecodeMono(out, kRate);
    const auto [lag, score] = BestLag(input, wma, kRate / 10);
    EXPECT_GT(score, 0.8) << "the .wma holds the noise";
    EXPECT_LE(std::abs(lag), kRate / 500) << "the .wma's samples are " << lag * 1000.0 / kRate << " ms off";
    const double missing = (static_cast<double>(input.size()) - static_cast<double>(wma.size()) + lag) / kRate;
    EXPECT_LE(missing, 0.002) << "the .wma ends " << missing * 1000 << " ms before its audio";
    EXPECT_LE(-missing, 0.1) << "the .wma runs on " << -missing * 1000 << " ms after its audio";
}

INSTANTIATE_TEST_SUITE_P(Buffers, WmaBufferTest,
                         ::testing::Values(BufferCase{"TenMilliseconds", 441}, BufferCase{"FortyMilliseconds", 1764},
                                           BufferCase{"FiftyMilliseconds", 2205}, BufferCase{"ASecondAtOnce", 44100}),
                         [](const ::testing::TestParamInfo<BufferCase> &i) { return std::string(i.param.what); });

} // namespace
