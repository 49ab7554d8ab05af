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

#include <cctype>
#include <cmath>
#include <string>

namespace {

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
    CMeterSlider meter([] { return 0.0f; });
    meter.resize(260, 22);
    meter.Show(c.peak);
    EXPECT_NEAR(meter.LevelDb(), c.db, 0.05) << c.what;
    EXPECT_NEAR(meter.HoldDb(), c.db, 0.05) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Peaks, MeterReadingTest,
                         ::testing::Values(DbCase{"full scale", 1.0f, 0.0}, DbCase{"half scale", 0.501187f, -6.0},
                                           DbCase{"a tenth", 0.1f, -20.0}, DbCase{"at the floor", 0.001f, -60.0},
                                           DbCase{"below the floor", 0.0001f, -60.0},
                                           DbCase{"digital silence", 0.0f, -60.0}),
                         [](const auto &param) {
                             std::string name = param.param.what;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// The groove as the style lays it out: the meter fills it end to end.
QRect Groove(const CMeterSlider &meter)
{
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
    const int end = groove.left() + CMeterSlider::Position(-6.0, groove.width());
    auto lit = [&](int x) {
        const QColor c = image.pixelColor(x, y);
        return c.green() > 150 && c.red() < 120; // the green of the bar
    };
    // Well right of the thumb, below the level: lit; past the level: dark.
    EXPECT_TRUE(lit(groove.left() + CMeterSlider::Position(-24.0, groove.width())));
    EXPECT_TRUE(lit(end - 3));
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

    for (int ms = 0; ms < CMeterSlider::kHoldMs - CMeterSlider::kIntervalMs; ms += CMeterSlider::kIntervalMs)
        meter.Show(0.0f);
    EXPECT_TRUE(meter.Clipped()) << "still red just before the hold ends";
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
    EXPECT_NEAR(meter.LevelDb(), -6.0 - CMeterSlider::kFallDbPerSecond * CMeterSlider::kIntervalMs / 1000.0, 0.01);
    for (; ticks * CMeterSlider::kIntervalMs < CMeterSlider::kHoldMs - CMeterSlider::kIntervalMs; ++ticks)
        meter.Show(0.0f);
    EXPECT_NEAR(meter.HoldDb(), -6.0, 0.01) << "held for " << ticks * CMeterSlider::kIntervalMs << " ms";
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
    meter.SetMetering(true);
    Spin(500);
    // 12 or 13 ticks in half a second; a loaded machine may lose a few.
    EXPECT_GE(reads, 5);
    EXPECT_LE(reads, 14);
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
    EXPECT_EQ(reads, 0) << "no timer runs before metering starts";
    EXPECT_FALSE(meter.Metering());

    meter.SetMetering(true);
    Spin(200);
    ASSERT_GT(reads, 0);
    ASSERT_TRUE(meter.Clipped());

    meter.SetMetering(false);
    const int readsAtStop = reads;
    EXPECT_EQ(meter.LevelDb(), CMeterSlider::kFloorDb);
    EXPECT_EQ(meter.HoldDb(), CMeterSlider::kFloorDb);
    EXPECT_FALSE(meter.Clipped()) << "no red left over from the last take";
    Spin(200);
    EXPECT_EQ(reads, readsAtStop) << "the source is not read after stopping";
}

} // namespace
