/*
 * Runs ffprobe and ffmpeg as child processes and reads their text output to judge a recorded file.
 * Probe takes format, codec, duration, rate and channels from ffprobe's key=value lines.
 * MeanVolume and DecodedSeconds read ffmpeg filter reports. IsSoundTake chains all three into one
 * gtest assertion and fails at the first check that does not hold.
 */
#include "support/MediaProbe.h"

#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {
// Gives the child 60 s; on timeout it is killed and reaped, and the empty result makes every later
// parse fail (Probe reports not ok, the ffmpeg readers give NaN). With errors set, stderr is
// merged into stdout, which is where ffmpeg prints its filter reports.
QString Run(const QString &program, const QStringList &args, bool errors)
{
    QProcess p;
    p.setProcessChannelMode(errors ? QProcess::MergedChannels : QProcess::SeparateChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString Field(const QString &text, const QString &key)
{
    // Multiline matching makes ^ and $ work per line, so a line "sample_rate=48000" yields
    // "48000"; the first matching line wins, and a missing key gives an empty string.
    const QRegularExpression re(QStringLiteral("^%1=(.*)$").arg(key), QRegularExpression::MultilineOption);
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}
} // namespace

MediaInfo Probe(const QString &file)
{
    const QString out = Run(QStringLiteral("ffprobe"),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                             QStringLiteral("format=format_name,duration:stream=codec_name,sample_rate,channels"),
                             QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), file},
                            false);
    MediaInfo info;
    info.format = Field(out, QStringLiteral("format_name"));
    info.codec = Field(out, QStringLiteral("codec_name"));
    // Empty or non-numeric text converts to 0, so a missing duration or rate reads as 0 instead of
    // failing.
    info.duration = Field(out, QStringLiteral("duration")).toDouble();
    info.sampleRate = Field(out, QStringLiteral("sample_rate")).toInt();
    info.channels = Field(out, QStringLiteral("channels")).toInt();
    info.ok = !info.format.isEmpty() && !info.codec.isEmpty();
    return info;
}

double MeanVolume(const QString &file)
{
    const QString out = Run(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), file,
                             QStringLiteral("-af"), QStringLiteral("volumedetect"), QStringLiteral("-f"),
                             QStringLiteral("null"), QStringLiteral("-")},
                            true);
    const auto m = QRegularExpression(QStringLiteral("mean_volume: (-?[0-9.inf]+) dB")).match(out);
    if (!m.hasMatch())
        return std::numeric_limits<double>::quiet_NaN();
    return m.captured(1) == QStringLiteral("-inf") ? -std::numeric_limits<double>::infinity()
                                                   : m.captured(1).toDouble();
}

double DecodedSeconds(const QString &file)
{
    const QString out =
        Run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), file,
             QStringLiteral("-af"), QStringLiteral("astats=measure_overall=Number_of_samples:measure_perchannel=none"),
             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
            true);
    const auto samples = QRegularExpression(QStringLiteral("Number of samples: ([0-9]+)")).match(out);
    const MediaInfo info = Probe(file);
    if (!samples.hasMatch() || info.sampleRate == 0)
        return std::numeric_limits<double>::quiet_NaN();
    // For example, 96000 samples at a 48000 Hz rate give 2.0 s; a zero rate would divide by zero,
    // which is why it returns NaN above.
    return samples.captured(1).toDouble() / info.sampleRate;
}

::testing::AssertionResult IsSoundTake(const QString &file, double minSeconds)
{
    const MediaInfo info = Probe(file);
    if (!info.ok)
        return ::testing::AssertionFailure() << "no take at " << file.toStdString();
    if (info.codec != QStringLiteral("wmav2"))
        return ::testing::AssertionFailure() << "codec " << info.codec.toStdString() << ", not wmav2";
    const double seconds = DecodedSeconds(file);
    // Written as !(x > min) so that NaN from a failed decode fails as well; the volume check below
    // uses the same form.
    if (!(seconds > minSeconds))
        return ::testing::AssertionFailure() << seconds << " s decoded, wanted over " << minSeconds;
    const double volume = MeanVolume(file);
    if (!(volume > -60.0))
        return ::testing::AssertionFailure() << "mean volume " << volume << " dB: silence";
    return ::testing::AssertionSuccess();
}
