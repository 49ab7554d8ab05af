// A take starts and ends at the presses: a sweep plays into the recorded
// line on the system clock, so every moment of the take maps to a moment of
// the source. The real program is driven with XTEST clicks; the time of each
// click is read when xdotool returns (the button acts on the release). The
// dialog in the test's own process starts takes where a press must be known
// more closely than a click can be.
#include "app/Settings.h"
#include "platform/media/Interfaces.h"
#include "res/Resource.h"
#include "support/PulseDaemon.h"
#include "support/RealProgram.h"
#include "support/RecorderFixture.h"
#include "support/Sweep.h"

#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The aim is 10 ms (scripts/bench gives the figures). A press is known to
// lie between the moment xdotool was started to send the release and the
// moment it ended (on a loaded machine that can be tens of ms); a cut is
// measured by when the test's own 5 ms reader heard its audio, and counts
// as off by how far that lies outside the press. The bound leaves room for
// a loaded machine; a cut the dialog placed wrong is off by a buffer (50
// ms) or more.
constexpr double kPlacingBoundSeconds = 0.03;
// For the cuts against each other and the take's length: a buffer lost or
// repeated inside the take is 50 ms of audio, and the measure itself is off
// by up to 25 ms on a busy machine.
constexpr double kAgreeBoundSeconds = 0.035;
constexpr size_t kWindow = kSweepRate / 50; // 20 ms of audio to locate
// A press timed to the microsecond, for the median of a few takes: the
// cut's own error (the server's account jitters by a few ms) and the
// measure's. A stream that opens after the press costs 8 to 20 ms.
constexpr double kPressedAtOnceBoundSeconds = 0.007;

// A press, CLOCK_MONOTONIC microseconds: it lies in [sent, done].
struct Press {
    gint64 sent = 0, done = 0;
    gint64 Mid() const { return (sent + done) / 2; }
    double HalfWidth() const { return double(done - sent) / 2e6; }
};
// The presses of a take (pause and resume left at 0 without).
struct Presses {
    Press record, pause, resume, stop;
};

// How far each cut of a take lies from its press, in seconds (> 0: later).
struct Errors {
    double start = NAN, end = NAN, pause = NAN, resume = NAN;
    double length = NAN; // the take's length against the time between the presses
    double press = 0.0;  // how long the widest press took to send
};

// How far from `press` the monitor delivered the 20 ms of audio from `at`
// (plus `shift` seconds: the end of the stretch for the cuts that end one).
// What the test's own reader heard is the measure, not the sweep's
// schedule: on a busy PipeWire the line at times skips ahead in the sweep.
// The reader itself may have missed a stretch (the server drops what a busy
// client does not take in time), or the take holds silence there (what the
// server left out): then the next one inward is read, `step` samples on
// (negative: back from a cut that ends a stretch).
double Off(const SweepPlayer &sweep, const std::vector<float> &audio, size_t at, const Press &press, double shift,
           int step)
{
    for (int tries = 0; tries < 5; ++tries, at += size_t(step), shift -= double(step) / kSweepRate) {
        const gint64 heard = sweep.HeardAt(audio, at, kWindow, press.done);
        if (heard < 0) {
            if (step < 0 && at < size_t(-step))
                break; // no stretch before the take's start
            continue;
        }
        const double cut = double(heard) / 1e6 + shift;
        if (cut < double(press.sent) / 1e6)
            return cut - double(press.sent) / 1e6;
        return std::max(0.0, cut - double(press.done) / 1e6);
    }
    return NAN;
}

Errors Measure(const SweepPlayer &sweep, const std::vector<float> &audio, const Presses &p)
{
    const double window = double(kWindow) / kSweepRate;
    const bool paused = p.pause.done != 0;
    Errors e;
    const int step = int(kWindow);
    e.start = Off(sweep, audio, 0, p.record, 0.0, step);
    e.end = Off(sweep, audio, audio.size() - kWindow, p.stop, window, -step);
    const double held = double(p.stop.Mid() - p.record.Mid() - (p.resume.Mid() - p.pause.Mid())) / 1e6;
    const double slack = p.stop.HalfWidth() + p.record.HalfWidth() + p.resume.HalfWidth() + p.pause.HalfWidth();
    const double length = double(audio.size()) / kSweepRate - held;
    e.length = std::copysign(std::max(0.0, std::abs(length) - slack), length);
    e.press = 2 * std::max({p.record.HalfWidth(), p.pause.HalfWidth(), p.resume.HalfWidth(), p.stop.HalfWidth()});
    if (paused) {
        // The seam lies where the first stretch ends; the stretches read
        // keep a little way off it, in case it lies a few ms away.
        const size_t seam = size_t(std::lround(double(p.pause.Mid() - p.record.Mid()) / 1e6 * kSweepRate));
        const size_t aside = kSweepRate / 100;
        if (seam > kWindow + aside && seam + aside + kWindow < audio.size()) {
            e.pause = Off(sweep, audio, seam - aside - kWindow, p.pause, window + double(aside) / kSweepRate, -step);
            e.resume = Off(sweep, audio, seam + aside, p.resume, -double(aside) / kSweepRate, step);
        }
    }
    return e;
}

// With TOMBRELLO_TIMING_REPORT set, each take's errors (ms) go to that file
// as one JSON line: scripts/bench repeats the test and takes the figures.
void Report(const char *what, const Errors &e)
{
    const char *path = std::getenv("TOMBRELLO_TIMING_REPORT");
    if (!path)
        return;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::Append))
        return;
    auto ms = [](double v) { return std::isnan(v) ? QStringLiteral("null") : QString::number(v * 1000, 'f', 2); };
    file.write(QStringLiteral("{\"case\": \"%1\", \"start_ms\": %2, \"end_ms\": %3, \"pause_ms\": %4, "
                              "\"resume_ms\": %5, \"length_ms\": %6, \"press_ms\": %7}\n")
                   .arg(QString::fromLatin1(what), ms(e.start), ms(e.end), ms(e.pause), ms(e.resume), ms(e.length),
                        ms(e.press))
                   .toUtf8());
}

// The sweep playing into the test server's line, and a reader asking for
// 5 ms of the line, by whose arrivals each stretch of a take is placed in
// time.
struct SweptLine {
    void Start(const PulseDaemon &daemon)
    {
        std::string error;
        reader = daemon.KeepReading(daemon.SinkName(), 5);
        sweep = std::make_unique<SweepPlayer>(daemon.SinkName());
        ASSERT_TRUE(sweep->Start(&error)) << error;
        ASSERT_TRUE(sweep->Calibrate(daemon.MonitorName(), &error)) << error;
    }

    std::unique_ptr<PulseDaemon::Reader> reader;
    std::unique_ptr<SweepPlayer> sweep;
};

struct TimingCase {
    const char *what;
    std::chrono::milliseconds warmUp; // from the window's appearance to Record
    bool pause;
};
void PrintTo(const TimingCase &c, std::ostream *os)
{
    *os << c.what;
}

class TakeTimingTest : public PulseTest, public ::testing::WithParamInterface<TimingCase> {
protected:
    void SetUp() override
    {
        PulseTest::SetUp();
        std::string error;
        ASSERT_TRUE(x.Start(&error)) << error;
        ASSERT_NO_FATAL_FAILURE(line.Start(daemon));
    }

    // Clicks a control of the main dialog; when the release (on which a
    // button acts) was sent: after xdotool started, before it ended.
    Press ClickAt(int control)
    {
        EXPECT_TRUE(x.Press(program.ControlCentre(program.MainWindow(), MainDialogTemplate(), control)));
        bool ok = false;
        Press press;
        press.sent = g_get_monotonic_time();
        x.Client({"xdotool", "mouseup", "1"}, &ok);
        press.done = g_get_monotonic_time();
        EXPECT_TRUE(ok);
        return press;
    }

    // The program's temporary recording file (below the runtime or the
    // cache folder, whichever it chose).
    QString TemporaryFile() const
    {
        const QStringList folders{QString::fromStdString(daemon.RuntimeDir()),
                                  program.Home() + QStringLiteral("/cache")};
        for (const QString &folder : folders) {
            const QString file = folder + QStringLiteral("/tombrello/zephtemp.wav");
            if (QFile::exists(file))
                return file;
        }
        return {};
    }

    QTemporaryDir dir;
    XServer x;
    RealProgram program{x, dir.filePath(QStringLiteral("home"))};
    SweptLine line;
};

TEST_P(TakeTimingTest, TakeHoldsExactlyWhatTheLineCarriedBetweenThePresses)
{
    const TimingCase &c = GetParam();
    const QString out = dir.filePath(QStringLiteral("home/take.wma"));
    {
        QSettings s(program.SettingsFile(), QSettings::NativeFormat);
        s.setValue(kSectionOption + QLatin1Char('/') + kEntryOnlyOnce, 1);
        s.setValue(kSectionOption + QLatin1Char('/') + kEntryOutputFile, out);
    }
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    std::this_thread::sleep_for(c.warmUp);

    const Press record = ClickAt(IDC_RECORD);
    Press paused, resumed;
    std::this_thread::sleep_for(1500ms);
    if (c.pause) {
        paused = ClickAt(IDC_PAUSE);
        std::this_thread::sleep_for(1000ms);
        resumed = ClickAt(IDC_RECORD);
        std::this_thread::sleep_for(1000ms);
    }
    const Press stop = ClickAt(IDC_STOP);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(program.ClickControl(IDC_EXIT));
    program.WaitExit();

    const Presses presses{record, paused, resumed, stop};

    // The temporary file holds the capture as the encoder got it, sample
    // for sample: it shows where the take was cut.
    const std::vector<float> capture = DecodeMono(TemporaryFile());
    ASSERT_GT(capture.size(), 2 * kWindow) << "no capture; stderr: " << program.Stderr();
    const Errors exact = Measure(*line.sweep, capture, presses);
    Report(c.what, exact);
    std::cout << "start " << exact.start * 1000 << " ms, end " << exact.end * 1000 << " ms, pause "
              << exact.pause * 1000 << " ms, resume " << exact.resume * 1000 << " ms, length " << exact.length * 1000
              << " ms\n";
    // Early would mean audio from before Record, late a start that misses
    // what followed the press (the line is listened to before the take).
    EXPECT_NEAR(exact.start, 0.0, kPlacingBoundSeconds) << "start error " << exact.start * 1000 << " ms";
    EXPECT_NEAR(exact.end, 0.0, kPlacingBoundSeconds) << "end error " << exact.end * 1000 << " ms";
    // No gap and no repeat: the take is the stretches back to back, short
    // of the presses by its late start only.
    EXPECT_NEAR(exact.length + exact.start, 0.0, kAgreeBoundSeconds)
        << "length error " << exact.length * 1000 << " ms with a start " << exact.start * 1000 << " ms late";
    // The seam is looked for where the presses put it in the take, which
    // starts as late as its start: the cuts there are read against it.
    if (c.pause) {
        EXPECT_NEAR(exact.pause, exact.start, kAgreeBoundSeconds) << "pause error " << exact.pause * 1000 << " ms";
        EXPECT_NEAR(exact.resume, exact.start, kAgreeBoundSeconds) << "resume error " << exact.resume * 1000 << " ms";
    }

    // The .wma plays the same take from its first sample (the decoders'
    // lost first frame is silence given to the encoder), within 5 ms (coded
    // and resampled), and ends with its last sample and one to two frames of
    // silence (what completes the encoder's last frame, and one more).
    const std::vector<float> take = DecodeMono(out);
    ASSERT_GE(take.size() + kSweepRate / 1000, capture.size()) << "the .wma lacks part of the take";
    // 100 ms stretches: a shorter one of a sweep, coded, matches a few
    // periods off as well.
    const size_t stretch = kSweepRate / 10;
    ASSERT_GT(capture.size(), 2 * stretch);
    const size_t pad = 2 * 2048 + kSweepRate / 100;
    EXPECT_LE(take.size(), capture.size() + pad);
    for (const size_t at : {size_t(0), capture.size() - stretch}) {
        double score = 0.0;
        const size_t found = BestMatch(take, at > pad ? at - pad : 0, at + pad + stretch, capture, at, stretch, &score);
        EXPECT_GT(score, 0.8) << "stretch at " << at << " not in the .wma";
        EXPECT_NEAR(double(found), double(at), kSweepRate / 200.0)
            << "the .wma holds the take's stretch at " << at << " elsewhere";
    }
}

INSTANTIATE_TEST_SUITE_P(Presses, TakeTimingTest,
                         ::testing::Values(TimingCase{"cold_source", 0ms, false},
                                           TimingCase{"warm_source", 3000ms, false},
                                           TimingCase{"after_a_pause", 2000ms, true}),
                         [](const auto &param) { return std::string(param.param.what); });

// The dialog in this process, on a line the sweep plays into: the test
// itself starts the take's capture the way Record does, so that the press
// is known to the microsecond.
class ListenedLineTimingTest : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(line.Start(daemon));
    }

    SweptLine line;
};

// A line begins to be listened to as the window opens, another line is
// chosen or a take has ended, and its stream takes tens of milliseconds to
// open. Record pressed right then starts the take at the press all the
// same: had the dialog taken the press before the stream ran, the take
// would begin only with the stream's first audio, as late as the opening
// took. The median of five takes is judged: PipeWire now and then shifts
// a take by tens of ms all by itself.
TEST_F(ListenedLineTimingTest, RecordTheMomentALineIsListenedToStartsAtThePress)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    ComPtr<ICaptureStart> start;
    ASSERT_EQ(dlg->m_pGB.As(&start), S_OK);
    dlg->m_editOutput->setText(OutputPath(QStringLiteral("take.wma")));
    std::vector<double> errors;
    for (int take = 0; take < 5; ++take) {
        dlg->OnSelchangeInput(); // the same line again: its stream opens afresh
        Press record;
        record.sent = g_get_monotonic_time();
        ASSERT_EQ(start->StartCapture(), S_OK);
        record.done = g_get_monotonic_time();
        dlg->OnRecord(); // goes on with the capture started above
        ASSERT_EQ(dlg->m_bRecording, 1);
        Wait(1000);
        ASSERT_TRUE(StopAndFinish());
        const std::vector<float> capture = DecodeMono(dlg->m_szTempWavFile);
        ASSERT_GT(capture.size(), 2 * kWindow);
        errors.push_back(Off(*line.sweep, capture, 0, record, 0.0, int(kWindow)));
        ASSERT_FALSE(std::isnan(errors.back())) << "take " << take << ": its start is not in what the line carried";
        std::cout << "take " << take << ": start " << errors.back() * 1000 << " ms\n";
    }
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    EXPECT_NEAR(median, 0.0, kPressedAtOnceBoundSeconds) << "median start error " << median * 1000 << " ms";
}

} // namespace
