// The level meter's peak, taken from the raw audio a capture delivers in
// whatever layout the sound server chose: 16-bit or float, either byte
// order, any number of channels.
#include "platform/media/PeakLevel.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

struct LayoutCase {
    const char *what;
    const char *caps;
    std::vector<guint8> bytes; // a few interleaved samples, the loudest written by hand
    float peak;
};
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.what;
}

GstBuffer *BufferOf(const std::vector<guint8> &bytes)
{
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
    gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
    return buffer;
}

float PeakOf(const char *capsText, const std::vector<guint8> &bytes)
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    PeakLevel level;
    GstCaps *caps = gst_caps_from_string(capsText);
    level.SetFormat(caps);
    gst_caps_unref(caps);
    GstBuffer *buffer = BufferOf(bytes);
    level.Take(buffer);
    gst_buffer_unref(buffer);
    return level.Read();
}

#define RAW(format, channels) "audio/x-raw,format=" format ",rate=48000,channels=" #channels ",layout=interleaved"

class PeakLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PeakLayoutTest, LoudestSampleOfAnyChannelAsShareOfFullScale)
{
    const LayoutCase &c = GetParam();
    EXPECT_NEAR(PeakOf(c.caps, c.bytes), c.peak, 1e-5) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PeakLayoutTest,
    ::testing::Values(
        // 100 on the left, -16384 on the right.
        LayoutCase{"s16le_stereo", RAW("S16LE", 2), {0x64, 0x00, 0x00, 0xc0}, 0.5f},
        LayoutCase{"s16be_stereo", RAW("S16BE", 2), {0x00, 0x64, 0xc0, 0x00}, 0.5f},
        LayoutCase{"s16le_most_negative_is_full_scale", RAW("S16LE", 1), {0x00, 0x80}, 1.0f},
        LayoutCase{"u16le_below_the_middle", RAW("U16LE", 1), {0x00, 0x80, 0x00, 0x40}, 0.5f},
        LayoutCase{"u8_around_128", RAW("U8", 2), {0x80, 0xc0}, 0.5f},
        LayoutCase{"s8", RAW("S8", 2), {0x10, 0xc0}, 0.5f},
        LayoutCase{"s24le_packed", RAW("S24LE", 2), {0x01, 0x00, 0x00, 0x00, 0x00, 0xc0}, 0.5f},
        LayoutCase{"s24_32le_sign_extended", RAW("S24_32LE", 2), {0, 0, 0x10, 0, 0x00, 0x00, 0xc0, 0xff}, 0.5f},
        LayoutCase{"s32le", RAW("S32LE", 1), {0, 0, 0, 0x40}, 0.5f},
        LayoutCase{"f32le_negative", RAW("F32LE", 2), {0, 0, 0, 0x3d, 0, 0, 0, 0xbf}, 0.5f},
        LayoutCase{"f32be", RAW("F32BE", 1), {0xbf, 0x00, 0x00, 0x00}, 0.5f},
        LayoutCase{"f64le", RAW("F64LE", 1), {0, 0, 0, 0, 0, 0, 0xd0, 0xbf}, 0.25f},
        // 5.1 float: only the sixth channel is loud.
        LayoutCase{"f32le_six_channels",
                   RAW("F32LE", 6),
                   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xbf},
                   0.5f},
        LayoutCase{"float_above_full_scale_reads_full_scale", RAW("F32LE", 1), {0, 0, 0, 0x40}, 1.0f},
        LayoutCase{"not_raw_audio_reads_silence", "audio/x-alaw,rate=8000,channels=1", {0x00, 0x55}, 0.0f}),
    [](const auto &param) { return std::string(param.param.what); });

TEST(PeakLevel, KeepsTheHighestOfSeveralBuffersThenTheLastOneForAWhile)
{
    gst_init(nullptr, nullptr);
    PeakLevel level;
    GstCaps *caps = gst_caps_from_string(RAW("S16LE", 1));
    level.SetFormat(caps);
    gst_caps_unref(caps);
    for (const std::vector<guint8> &bytes :
         {std::vector<guint8>{0x00, 0x10}, std::vector<guint8>{0x00, 0x40}, std::vector<guint8>{0x00, 0x20}}) {
        GstBuffer *buffer = BufferOf(bytes);
        level.Take(buffer);
        gst_buffer_unref(buffer);
    }
    EXPECT_NEAR(level.Read(), 0.5f, 1e-5);
    // A reading between two buffers: the line is as loud as its last buffer...
    EXPECT_NEAR(level.Read(), 0.25f, 1e-5);
    // ...until no buffer came for a while: then it is silent.
    g_usleep(gulong(PeakLevel::kFreshUs + 50000));
    EXPECT_EQ(level.Read(), 0.0f);
}

// A resting meter is rung once by the first buffer whose peak leaves its
// band, and at once when such a buffer came before it asked.
TEST(PeakLevel, RingsOnceWhenAPeakLeavesTheBand)
{
    gst_init(nullptr, nullptr);
    PeakLevel level;
    GstCaps *caps = gst_caps_from_string(RAW("S16LE", 1));
    level.SetFormat(caps);
    gst_caps_unref(caps);
    auto feed = [&](guint8 high) {
        GstBuffer *buffer = BufferOf({0x00, high});
        level.Take(buffer);
        gst_buffer_unref(buffer);
    };
    int rings = 0;
    feed(0x20); // 0.25
    level.Read();
    level.RingWhenOutside(0.2f, 0.3f, [&] { ++rings; });
    feed(0x20);
    EXPECT_EQ(rings, 0) << "a peak inside the band";
    feed(0x40); // 0.5
    feed(0x08);
    EXPECT_EQ(rings, 1) << "rung by the first peak outside, and only once";

    level.RingWhenOutside(0.2f, 0.3f, [&] { ++rings; });
    EXPECT_EQ(rings, 2) << "the loud buffer not yet read rings as soon as asked";
    level.Read();
    level.RingWhenOutside(0.2f, 0.3f, [&] { ++rings; });
    level.RingWhenOutside(0.0f, 0.1f, [&] { rings += 10; });
    feed(0x40);
    EXPECT_EQ(rings, 12) << "the later request replaced the earlier";
}

TEST(PeakLevel, BuffersBeforeAnyFormatCountAsSilence)
{
    gst_init(nullptr, nullptr);
    PeakLevel level;
    GstBuffer *buffer = BufferOf({0xff, 0x7f});
    level.Take(buffer);
    gst_buffer_unref(buffer);
    EXPECT_EQ(level.Read(), 0.0f);
}

} // namespace
