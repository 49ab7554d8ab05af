// The .wma holds the whole take: the same samples as the temporary WAV,
// from the first to the last, in the same place. WMA decoders leave out
// the encoder's first frame (46 ms) and the encoder keeps back a last frame
// that is not whole, so a take that goes in as it is loses both ends.
#include "support/MediaProbe.h"
#include "support/RecorderFixture.h"
#include "support/Sweep.h"

#include <QLineEdit>
#include <QProcess>

#include <cmath>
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

} // namespace
