// The level meter in the slider's groove: the dB it reads for a peak, where
// the bar ends on the screen, how long the peak-hold stays, and the red of
// a clipped take.
#include "controls/MeterSlider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QStyle>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// Runs the event loop for about ms milliseconds so timers can fire, spending at most 20 ms in any
// one processEvents call.
void Spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct DbCase {
    const char *what;
    float peak;
    double db;
};
void PrintTo(const DbCase &c, std::ostream *os)
{
    *os << c.what;
}

class MeterReadingTest : public ::testing::TestWithParam<DbCase> {};

TEST_P(MeterReadingTest, ReadsThePeakInDecibelsOfFullScale)
{
    const DbCase &c = GetParam();
    // A source that always answers silence; Show feeds each peak in directly, so the source is
    // never needed.
    CMeterSlider meter([] { return 0.0f; });
    meter.resize(260, 22);
    meter.Show(c.peak);
    // After one Show from a fresh meter, the level and the hold both read the same dB. For
    // example, 0.501187 gives 20·log10 = -6.0, and anything at or below 0.001, silence included,
    // reads -60.
    EXPECT_NEAR(meter.LevelDb(), c.db, 0.05) << c.what;
    EXPECT_NEAR(meter.HoldDb(), c.db, 0.05) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Peaks, MeterReadingTest,
                         ::testing::Values(DbCase{"full scale", 1.0f, 0.0}, DbCase{"half scale", 0.501187f, -6.0},
                                           DbCase{"a tenth", 0.1f, -20.0}, DbCase{"at the floor", 0.001f, -60.0},
                                           DbCase{"below the floor", 0.0001f, -60.0},
                                           DbCase{"digital silence", 0.0f, -60.0}),
                         [](const auto &param) {
                             // gtest names allow only letters, digits and underscores, so "full
                             // scale" becomes "full_scale".
                             std::string name = param.param.what;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// The groove as the style lays it out: the meter fills it end to end.
QRect Groove(const CMeterSlider &meter)
{
    // Fills in a slider option the way the style would for this meter, so the style reports the
    // same groove rectangle the meter paints in.
    QStyleOptionSlider option;
    option.initFrom(&meter);
    option.orientation = Qt::Horizontal;
    option.minimum = meter.minimum();
    option.maximum = meter.maximum();
    option.sliderPosition = meter.sliderPosition();
    return meter.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &meter);
}

TEST(MeterDrawing, BarEndsWhereItsLevelLiesOnTheScale)
{
    CMeterSlider meter([] { return 0.0f; });
    meter.resize(261, 22);
    meter.setValue(0);     // the thumb out of the way, at the left end
    meter.Show(0.501187f); // -6 dBFS
    const QImage image = meter.grab().toImage();
    const QRect groove = Groove(meter);
    const int y = groove.center().y();
    // Position maps a dB value and the groove width to a pixel offset from the groove's left edge.
    const int end = groove.left() + CMeterSlider::Position(-6.0, groove.width());
    auto lit = [&](int x) {
        const QColor c = image.pixelColor(x, y);
        return c.green() > 150 && c.red() < 120; // the green of the bar
    };
    // Well right of the thumb, below the level: lit; past the level: dark.
    EXPECT_TRUE(lit(groove.left() + CMeterSlider::Position(-24.0, groove.width())));
    EXPECT_TRUE(lit(end - 3));
    // Twelve pixels past the -6 dB end, the groove must be dark.
    const QColor past = image.pixelColor(end + 12, y);
    EXPECT_LT(past.lightness(), 80) << "beyond -6 dB the groove is dark";
}

TEST(MeterDrawing, ClippingTurnsTheBarRedForAWhile)
{
    CMeterSlider meter([] { return 0.0f; });
    meter.resize(261, 22);
    meter.setValue(0);
    meter.Show(1.0f);
    EXPECT_TRUE(meter.Clipped());
    const QImage image = meter.grab().toImage();
    const QRect groove = Groove(meter);
    const QColor bar = image.pixelColor(groove.left() + groove.width() / 2, groove.center().y());
    EXPECT_GT(bar.red(), 200);
    EXPECT_LT(bar.green(), 80);

    // Each Show counts as one tick of kIntervalMs; this loop stops one tick short of kHoldMs, so
    // the red must still be showing.
    for (int ms = 0; ms < CMeterSlider::kHoldMs - CMeterSlider::kIntervalMs; ms += CMeterSlider::kIntervalMs)
        meter.Show(0.0f);
    EXPECT_TRUE(meter.Clipped()) << "still red just before the hold ends";
    // Two more ticks carry the count past kHoldMs, and the clip mark clears.
    meter.Show(0.0f);
    meter.Show(0.0f);
    EXPECT_FALSE(meter.Clipped());
}

TEST(MeterBallistics, HoldStaysThenBarAndHoldFallBackToSilence)
{
    CMeterSlider meter([] { return 0.0f; });
    meter.resize(261, 22);
    meter.Show(0.501187f);
    // Silence from now on: the bar falls at once, the hold mark waits.
    int ticks = 1;
    meter.Show(0.0f);
    // After one silent tick the bar has fallen by kFallDbPerSecond times one interval in seconds.
    EXPECT_NEAR(meter.LevelDb(), -6.0 - CMeterSlider::kFallDbPerSecond * CMeterSlider::kIntervalMs / 1000.0, 0.01);
    // Silent ticks continue until just before kHoldMs has passed; the hold mark must still sit at
    // -6 dB.
    for (; ticks * CMeterSlider::kIntervalMs < CMeterSlider::kHoldMs - CMeterSlider::kIntervalMs; ++ticks)
        meter.Show(0.0f);
    EXPECT_NEAR(meter.HoldDb(), -6.0, 0.01) << "held for " << ticks * CMeterSlider::kIntervalMs << " ms";
    // Two hundred more silent ticks bring both the bar and the hold exactly to kFloorDb.
    for (int i = 0; i < 200; ++i)
        meter.Show(0.0f);
    EXPECT_EQ(meter.LevelDb(), CMeterSlider::kFloorDb);
    EXPECT_EQ(meter.HoldDb(), CMeterSlider::kFloorDb);
}

TEST(MeterSource, TicksReadTheSourceAboutTwentyFiveTimesASecond)
{
    int reads = 0;
    CMeterSlider meter([&] {
        ++reads;
        return 0.25f;
    });
    meter.resize(261, 22);
    // Metering starts the timer that reads the source each tick; the test only counts how often
    // that happens.
    meter.SetMetering(true);
    Spin(500);
    // 12 or 13 ticks in half a second; a loaded machine may lose a few.
    EXPECT_GE(reads, 5);
    EXPECT_LE(reads, 14);
    // A steady 0.25 reads 20·log10(0.25), about -12.04 dB.
    EXPECT_NEAR(meter.LevelDb(), 20.0 * std::log10(0.25), 0.05);
}

TEST(MeterSource, AnIdleMeterReadsNothingAndStoppingClearsTheBarAtOnce)
{
    int reads = 0;
    CMeterSlider meter([&] {
        ++reads;
        return 1.0f;
    });
    meter.resize(261, 22);
    Spin(200);
    // Before SetMetering(true), no tick reads the source.
    EXPECT_EQ(reads, 0) << "no timer runs before metering starts";
    EXPECT_FALSE(meter.Metering());

    meter.SetMetering(true);
    Spin(200);
    ASSERT_GT(reads, 0);
    ASSERT_TRUE(meter.Clipped());

    // Stopping resets the level and the hold to kFloorDb and clears the clip mark at once, without
    // waiting for the bar to fall.
    meter.SetMetering(false);
    const int readsAtStop = reads;
    EXPECT_EQ(meter.LevelDb(), CMeterSlider::kFloorDb);
    EXPECT_EQ(meter.HoldDb(), CMeterSlider::kFloorDb);
    EXPECT_FALSE(meter.Clipped()) << "no red left over from the last take";
    Spin(200);
    EXPECT_EQ(reads, readsAtStop) << "the source is not read after stopping";
}

// A source that answers a fixed peak and keeps the meter's last request
// for a ring.
struct RingingSource {
    // Atomic, because the tests also fire the ring from a separate std::thread.
    std::atomic<float> peak{0.0f};
    int reads = 0;
    // Both stay -1 until the meter makes its first request.
    float low = -1.0f, high = -1.0f;
    std::function<void()> ring;

    CMeterSlider::PeakSource Peak()
    {
        return [this] {
            ++reads;
            return peak.load();
        };
    }
    CMeterSlider::RingRequest Request()
    {
        // Records the low and high peaks and the callback the meter asks to have called, and
        // accepts every request by returning true.
        return [this](float l, float h, std::function<void()> r) {
            low = l;
            high = h;
            ring = std::move(r);
            return true;
        };
    }
};

TEST(MeterRest, AStillPictureRestsUntilTheSourceRings)
{
    RingingSource source;
    // A steady 0.25, about -12 dB, so the picture stops changing and the meter can rest.
    source.peak = 0.25f;
    CMeterSlider meter(source.Peak(), source.Request());
    meter.resize(261, 22);
    meter.SetMetering(true);
    Spin(300);
    ASSERT_TRUE(meter.Resting());
    // The band the meter asks to be rung outside of holds 0.25 and lies within roughly 2 dB on
    // each side of it.
    EXPECT_LE(source.low, 0.25f);
    EXPECT_GE(source.high, 0.25f);
    EXPECT_GT(source.low, 0.2f) << "a peak 2 dB lower would move the bar";
    EXPECT_LT(source.high, 0.3f) << "a peak 2 dB higher would move the bar";

    source.reads = 0;
    Spin(1000);
    // While resting, the source is read at most once per kRestingIntervalMs, plus a margin of two
    // reads.
    EXPECT_LE(source.reads, 1000 / CMeterSlider::kRestingIntervalMs + 2) << "a resting meter only looks now and then";
    EXPECT_GE(source.reads, 1);

    // The line gets louder: the streaming thread rings, and the bar follows
    // at once, long before the next resting look.
    source.peak = 0.5f;
    // The ring is called from another thread, as a streaming thread would call it; within 30 ms
    // the level must reach 20·log10(0.5), about -6 dB.
    std::thread([ring = source.ring] { ring(); }).join();
    Spin(30);
    EXPECT_NEAR(meter.LevelDb(), -6.0, 0.05);
    // The new band's high end lies above 0.5, showing that the meter rested again on the new
    // level.
    EXPECT_GT(source.high, 0.5f) << "resting again, on the new level";
}

struct RestCase {
    const char *what;
    float peak;
    bool rests;
};

class MeterRestCases : public ::testing::TestWithParam<RestCase> {};

TEST_P(MeterRestCases, RestsOnlyWhileNothingOnTheBarMoves)
{
    const RestCase &c = GetParam();
    RingingSource source;
    source.peak = c.peak;
    CMeterSlider meter(source.Peak(), source.Request());
    meter.resize(261, 22);
    meter.SetMetering(true);
    Spin(300);
    EXPECT_EQ(meter.Resting(), c.rests);
    // Resting on silence asks to be rung only when the peak rises above zero.
    if (c.rests && c.peak == 0.0f) {
        EXPECT_EQ(source.low, 0.0f) << "silence rings only for sound";
    }
}

// A clipped picture never rests, because the red clip mark still has to count down its hold.
INSTANTIATE_TEST_SUITE_P(Pictures, MeterRestCases,
                         ::testing::Values(RestCase{"silence", 0.0f, true}, RestCase{"a_steady_tone", 0.1f, true},
                                           RestCase{"clipping_stays_red_and_counts_down", 1.0f, false}),
                         [](const auto &param) { return std::string(param.param.what); });

TEST(MeterRest, AFallingBarKeepsTickingAndARingAfterTheMeterWentIsHarmless)
{
    RingingSource source;
    source.peak = 0.5f;
    auto meter = std::make_unique<CMeterSlider>(source.Peak(), source.Request());
    meter->resize(261, 22);
    meter->SetMetering(true);
    Spin(200);
    ASSERT_TRUE(meter->Resting());
    source.peak = 0.0f;
    // Rung here on the test's own thread; the bar then falls, and a falling bar keeps ticking
    // instead of resting.
    source.ring();
    Spin(500);
    EXPECT_FALSE(meter->Resting()) << "the bar is still falling, 24 dB a second";
    // After 500 ms of silence the level has dropped below -12 dB from its start near -6 dB.
    EXPECT_LT(meter->LevelDb(), -12.0);

    // A copy of the callback is kept, so it can still be called after the meter is destroyed.
    std::function<void()> ring = source.ring;
    meter.reset();
    // Ringing after the meter is gone must do no harm; Spin then lets any event it posted be
    // delivered.
    std::thread([ring] { ring(); }).join();
    Spin(30);
}

} // namespace
