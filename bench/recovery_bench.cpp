// Times what the next start spends on an interrupted take: the folder's
// temporary WAV (left with placeholder sizes) and its marker are found,
// mended and encoded to .wma, as the dialog does after a crash.
//   recovery_bench <folder>     prints one line "BENCH {json}"
#include "app/Recovery.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gst/gst.h>

#include <sys/resource.h>

#include <cstdio>

namespace {
double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: recovery_bench <folder holding zephtemp.wav and zephtemp.take>\n");
        return 2;
    }
    const QString own = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("zephtemp.wav"));
    const double cpuBefore = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    std::vector<InterruptedTake> takes = FindInterruptedTakes(own);
    QJsonObject o;
    if (takes.size() == 1) {
        const RecoveredTake r = RecoverTake(takes[0]);
        o[QStringLiteral("saved")] = r.saved;
        o[QStringLiteral("seconds")] = r.seconds;
    }
    o[QStringLiteral("takes")] = int(takes.size());
    o[QStringLiteral("wall_s")] = double(wall.nsecsElapsed()) / 1e9;
    o[QStringLiteral("cpu_s")] = CpuSeconds() - cpuBefore;
    std::printf("BENCH %s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    return takes.size() == 1 && !o.value(QStringLiteral("saved")).toString().isEmpty() ? 0 : 1;
}
