// The live level meter of the real program, read off the screen as a
// person reads it: a -6 dBFS tone played into the recorded line shows at
// -6 dB on the slider's scale while the take runs and while it is paused,
// silence lights nothing, and a device removed mid-take leaves the meter
// dark. An idle recorder keeps no capture stream open on the sound server.
#include "app/Settings.h"
#include "res/Resource.h"
#include "support/PulseDaemon.h"
#include "support/RealProgram.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr double kMinus6Db = 0.501187;
const QString kEventTitle = QStringLiteral("DirectShow Audio Capture Sample");

// What the meter in the slider's groove shows.
struct MeterPicture {
    bool scale = false; // its marks every 12 dB were found
    double db = -60.0;  // where the bar ends on that scale
    int lit = 0;        // bar pixels
};

bool IsMark(QRgb c)
{
    return qRed(c) == 0x70 && qGreen(c) == 0x70 && qBlue(c) == 0x70;
}
// Green or amber; the grey groove, the white hold mark and the window are not.
bool IsBar(QRgb c)
{
    return qGreen(c) > 150 && qBlue(c) < 100;
}

// The row with the scale's four marks (-48, -36, -24, -12 dB, evenly
// spaced) gives the scale; the bar lies two rows below, from -60 dB on.
MeterPicture ReadMeter(const QImage &shot)
{
    MeterPicture seen;
    for (int y = 0; y + 2 < shot.height() && !seen.scale; ++y) {
        std::vector<int> marks;
        for (int x = 0; x < shot.width(); ++x)
            if (IsMark(shot.pixel(x, y)))
                marks.push_back(x);
        for (size_t i = 0; i + 3 < marks.size() && !seen.scale; ++i) {
            const int step = marks[i + 1] - marks[i];
            if (step <= 20 || std::abs(marks[i + 2] - marks[i + 1] - step) > 1 ||
                std::abs(marks[i + 3] - marks[i + 2] - step) > 1)
                continue;
            seen.scale = true;
            const double perDb = (marks[i + 3] - marks[i]) / 36.0;
            const int left = std::max(0, int(std::lround(marks[i] - 12 * perDb)));
            int x = left;
            while (x < shot.width() && IsBar(shot.pixel(x, y + 2)))
                ++x;
            seen.lit = x - left;
            seen.db = seen.lit == 0 ? -60.0 : -12.0 + (x - marks[i + 3]) / perDb;
        }
    }
    return seen;
}

class RealLevelMeterTest : public PulseTest {
protected:
    void SetUp() override
    {
        PulseTest::SetUp();
        std::string error;
        ASSERT_TRUE(x.Start(&error)) << error;
        program.PresetOutput(dir.filePath(QStringLiteral("home/take.wma")));
    }

    // The program's capture streams as the server lists them.
    int ProgramStreams() const { return int(daemon.RecordingStreamsOf("Tombrello").size()); }

    MeterPicture Look(const char *name) const
    {
        const QImage shot = program.WindowShot();
        QDir().mkpath(QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts"));
        shot.save(QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts/") + QString::fromLatin1(name));
        const MeterPicture seen = ReadMeter(shot);
        EXPECT_TRUE(seen.scale) << "no meter scale in the slider of " << name;
        std::cout << "[ meter    ] " << name << ": " << (seen.lit ? seen.db : -60.0) << " dB, " << seen.lit
                  << " px lit\n";
        return seen;
    }

    QTemporaryDir dir;
    XServer x;
    RealProgram program{x, dir.filePath(QStringLiteral("home"))};
};

// The dialog listens to its line between takes: the level shows before a
// take (it is set there), through the take and its pause, and after it; the
// take is cut from that same stream, so the server sees one stream only.
TEST_F(RealLevelMeterTest, ShowsTheLinesLevelBeforeDuringAndAfterATake)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(ProgramStreams(), 1) << "the bound line is listened to between takes";
    const MeterPicture silent = Look("level-meter-silence.png");
    EXPECT_EQ(silent.lit, 0) << "silence lights the bar up to " << silent.db << " dB";
    {
        const PulseDaemon::Playing tone(daemon, daemon.SinkName(), daemon.ToneFile(kMinus6Db, 8.0));
        ASSERT_TRUE(tone.Started());
        std::this_thread::sleep_for(2000ms);
        EXPECT_NEAR(Look("level-meter-idle-minus-6-dB.png").db, -6.0, 1.0) << "the level shows before a take";

        ASSERT_TRUE(program.ClickControl(IDC_RECORD));
        std::this_thread::sleep_for(1500ms);
        EXPECT_NEAR(Look("level-meter-minus-6-dB.png").db, -6.0, 1.0);
        EXPECT_EQ(ProgramStreams(), 1) << "the take is cut from the stream listened to";

        ASSERT_TRUE(program.ClickControl(IDC_PAUSE));
        std::this_thread::sleep_for(1000ms);
        EXPECT_NEAR(Look("level-meter-paused.png").db, -6.0, 1.0) << "a paused take still shows what the line carries";

        ASSERT_TRUE(program.ClickControl(IDC_STOP));
        std::this_thread::sleep_for(1500ms);
        EXPECT_NEAR(Look("level-meter-after-stop.png").db, -6.0, 1.0) << "the line is listened to again";
        EXPECT_EQ(ProgramStreams(), 1);
    }
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0);
}

class MeterRemovalTest : public RealLevelMeterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MeterRemovalTest, GoesDarkWhenTheDeviceIsRemoved)
{
    const bool midTake = GetParam();
    const std::string when = midTake ? "mid-take" : "between-takes";
    const int module = daemon.AddNullSink("meter_deck", "Meter Deck");
    ASSERT_GE(module, 0);
    QSettings(program.SettingsFile(), QSettings::NativeFormat)
        .setValue(kSectionOption + QLatin1Char('/') + kEntrySoundCaptureDevice, QStringLiteral("sink:meter_deck"));
    auto reader = daemon.KeepReading("meter_deck");
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    if (midTake) {
        ASSERT_TRUE(program.ClickControl(IDC_RECORD));
    }
    {
        const PulseDaemon::Playing tone(daemon, "meter_deck", daemon.ToneFile(kMinus6Db, 6.0));
        ASSERT_TRUE(tone.Started());
        std::this_thread::sleep_for(2000ms);
        ASSERT_NEAR(Look(("level-meter-before-removal-" + when + ".png").c_str()).db, -6.0, 1.0)
            << "the tone reaches the meter first";
        reader.reset();
        ASSERT_TRUE(daemon.UnloadModule(module));
        ASSERT_TRUE(program.AnswerBox(kEventTitle, &error)) << error << "; stderr: " << program.Stderr();
    }
    const MeterPicture after = Look(("level-meter-device-removed-" + when + ".png").c_str());
    EXPECT_EQ(after.lit, 0) << "the bar still reaches " << after.db << " dB";
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Meter, MeterRemovalTest, ::testing::Values(false, true),
                         [](const auto &p) { return std::string(p.param ? "MidTake" : "BetweenTakes"); });

} // namespace
