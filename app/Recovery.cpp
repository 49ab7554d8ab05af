/*
 * Records, finds and recovers takes that ended without Stop. WriteTakeMarker leaves a marker
 * beside the temporary WAV when a take starts, and RemoveTakeMarker deletes it when the take ends.
 * At the next start, FindInterruptedTakes pairs each marker with its WAV and locks the ones no
 * running recorder holds. RecoverTake then reads the marker, checks the WAV's layout, and either
 * mends and encodes the WAV or copies it under a fresh name. Finish removes the marker, or moves
 * the take aside when nothing could be written. Files are only ever created new, and each folder
 * is synced after a rename or removal in it.
 */
#include "app/Recovery.h"

#include "platform/media/WavFile.h"
#include "platform/media/WmaEncode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <fcntl.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcRecovery, "tombrello.recovery")

const QString kMarkerOutput = QStringLiteral("output");
const QString kMarkerStarted = QStringLiteral("started");

// O_EXCL makes the open fail with EEXIST when the name is taken, which CreateFreeName's loop
// relies on. O_NOFOLLOW refuses a link in the last part of the path.
int OpenNew(const QString &path, mode_t mode = 0644)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

// Syncing the folder puts a creation, rename or removal in it on disk. A folder that cannot be
// opened is passed over silently.
void SyncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool SyncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// write may take fewer bytes than asked, so the loop goes on from where the last call stopped. A
// return of zero or less ends with false.
bool WriteAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

struct MarkerInfo {
    QString output;
    QDateTime started;
};

// A marker that cannot be read still stands for a take: it is saved in the
// home folder under the default name, dated by the temporary file.
MarkerInfo ReadMarker(const InterruptedTake &take)
{
    QFile f(take.marker);
    // A missing file, unparsable JSON or a non-object gives an empty object, so both values fall
    // back to the defaults below.
    const QJsonObject o = f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    MarkerInfo info{o.value(kMarkerOutput).toString(),
                    QDateTime::fromString(o.value(kMarkerStarted).toString(), Qt::ISODate)};
    if (info.output.isEmpty())
        info.output = QDir::home().filePath(QStringLiteral("capture.wma"));
    // Falls back first to the WAV's modification time. When the WAV is gone that time is invalid,
    // and the current time is used.
    if (!info.started.isValid())
        info.started = QFileInfo(take.wav).lastModified();
    if (!info.started.isValid())
        info.started = QDateTime::currentDateTime();
    return info;
}

// The folder the output file was to go in, or the home folder when that
// one is gone or cannot be written.
QString SaveFolder(const QString &output)
{
    const QFileInfo folder(QFileInfo(output).absolutePath());
    if (folder.isDir() && folder.isWritable())
        return folder.absoluteFilePath();
    return QDir::homePath();
}

// Creates "<name> (<what> <start>).<suffix>" (then ", 2", ", 3", ...) so
// that no existing file is ever replaced; the path, or empty.
QString CreateFreeName(const MarkerInfo &info, const QString &what, const QString &suffix)
{
    const QFileInfo out(info.output);
    // completeBaseName drops only the last suffix: "a.b.wma" gives "a.b", and "take" with no
    // suffix stays "take".
    const QString base = out.suffix().isEmpty() ? out.fileName() : out.completeBaseName();
    // The closing parenthesis is added on each try, so that the number goes inside it. For
    // example, "/m/take.wma" recovered gives "take (recovered <start>).wma", then "take (recovered
    // <start>, 2).wma".
    const QString stem = QStringLiteral("%1 (%2 %3")
                             .arg(base.isEmpty() ? QStringLiteral("capture") : base, what,
                                  info.started.toString(QStringLiteral("yyyy-MM-dd HH.mm")));
    const QDir folder(SaveFolder(info.output));
    // Any error other than EEXIST ends the search at once. A name that succeeds is left as an
    // empty file, which the caller fills or removes.
    for (int n = 1; n < 1000; ++n) {
        const QString name = (n == 1 ? stem : stem + QStringLiteral(", %1").arg(n)) + QStringLiteral(").") + suffix;
        const QString path = folder.filePath(name);
        const int fd = OpenNew(path);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Copies the temporary file byte for byte under a new name of its own.
QString KeepCopy(const QString &wav, const MarkerInfo &info, const QString &what)
{
    const QString path = CreateFreeName(info, what, QStringLiteral("wav"));
    if (path.isEmpty())
        return {};
    QFile in(wav);
    // No O_CREAT here: this writes into the empty file CreateFreeName just made, 1 MiB at a time.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && in.open(QIODevice::ReadOnly);
    while (ok && !in.atEnd())
        ok = WriteAll(fd, in.read(1 << 20));
    // The copy must also reach the disk to count. On any failure the partial copy is removed, so
    // no half file is left under the new name.
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        QFile::remove(path);
        return {};
    }
    return path;
}

QString EncodeBeside(const QString &wav, const MarkerInfo &info)
{
    const QString path = CreateFreeName(info, QStringLiteral("recovered"), QStringLiteral("wma"));
    if (path.isEmpty())
        return {};
    if (EncodeWavToWma(wav, path) && SyncFile(path))
        return path;
    QFile::remove(path); // ours: made empty above
    return {};
}

// Nothing could be written (a full disk, say): the take moves aside in its
// folder, under a name no recorder claims, so that the next take does not
// overwrite it and the next start tries again.
void SetAside(const InterruptedTake &take)
{
    const QFileInfo wav(take.wav);
    // The current milliseconds make the name unique. Its ".take" still matches
    // FindInterruptedTakes' pattern, so the next start retries it.
    const QString stem = wav.dir().filePath(QStringLiteral("interrupted-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    // A take already set aside keeps its name. The marker moves only after the WAV has, so the two
    // names still pair by their base name.
    if (wav.completeBaseName().startsWith(QLatin1String("interrupted-")) ||
        !QFile::rename(take.wav, stem + QStringLiteral(".wav")))
        return;
    QFile::rename(take.marker, stem + QStringLiteral(".take"));
    SyncFolder(wav.absolutePath());
}

// Every outcome other than failure removes the marker: saved, silent and kept-damaged alike. The
// temporary WAV itself is left in place.
void Finish(const InterruptedTake &take, const RecoveredTake &result)
{
    if (result.failed) {
        SetAside(take);
        return;
    }
    QFile::remove(take.marker);
    SyncFolder(QFileInfo(take.marker).absolutePath());
    if (!result.saved.isEmpty())
        SyncFolder(QFileInfo(result.saved).absolutePath());
}

QString Duration(double seconds)
{
    // For example, 0.5 gives "0.50 seconds" and 12.34 gives "12.3 seconds". 59.6 rounds to 60 and
    // gives "1 min 0 s", and 3725 gives "1 h 2 min".
    const int whole = int(seconds + 0.5);
    if (seconds < 59.5)
        return QStringLiteral("%1 seconds").arg(seconds, 0, 'f', seconds < 1 ? 2 : 1);
    if (whole < 3600)
        return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60);
    return QStringLiteral("%1 h %2 min").arg(whole / 3600).arg((whole % 3600) / 60);
}

// Checked in order, silent first, so a take that is both silent and failed is described as silent.
// A damaged take kept as a copy falls through to the last sentence.
QString Describe(const RecoveredTake &t)
{
    const QString when =
        QStringLiteral("A recording started on %1 at %2 ended without Stop")
            .arg(t.started.toString(QStringLiteral("yyyy-MM-dd")), t.started.toString(QStringLiteral("HH:mm")));
    if (t.silent)
        return when + QStringLiteral(" before any sound was recorded; there is nothing to recover.");
    if (t.failed)
        return when + QStringLiteral(". It could not be saved now (is the disk full?); Tombrello will try again "
                                     "at its next start.");
    if (!t.saved.isEmpty())
        return when + QStringLiteral(". It has been recovered (%1) as:\n%2").arg(Duration(t.seconds), t.saved);
    return when + QStringLiteral(". Its temporary file is damaged and could not be recovered; it is kept, "
                                 "unchanged, as:\n%1")
                      .arg(t.kept);
}
} // namespace

// Only the last suffix is replaced, so "a.b.wav" gives "a.b.take".
QString TakeMarkerPath(const QString &tempWav)
{
    const QFileInfo wav(tempWav);
    return wav.dir().filePath(wav.completeBaseName() + QStringLiteral(".take"));
}

bool WriteTakeMarker(const QString &tempWav, const QString &outputPath, const QDateTime &started)
{
    const QString marker = TakeMarkerPath(tempWav);
    const QString part = marker + QStringLiteral(".part");
    // The output is stored absolute, so recovery does not depend on the working folder.
    QJsonObject o;
    o.insert(kMarkerOutput, QFileInfo(outputPath).absoluteFilePath());
    // Fixing the offset makes the ISO string carry the UTC offset, so the start reads back as the
    // same moment.
    o.insert(kMarkerStarted, started.toOffsetFromUtc(started.offsetFromUtc()).toString(Qt::ISODate));
    // A ".part" left by an earlier crash would make OpenNew fail with EEXIST.
    QFile::remove(part);
    const int fd = OpenNew(part, 0600);
    const bool ok = fd >= 0 && WriteAll(fd, QJsonDocument(o).toJson()) && ::fdatasync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    // rename replaces the marker in one step, so a reader finds either the old marker or the whole
    // new one, never a partial write.
    if (!ok || ::rename(QFile::encodeName(part).constData(), QFile::encodeName(marker).constData()) != 0) {
        QFile::remove(part);
        return false;
    }
    SyncFolder(QFileInfo(marker).absolutePath());
    return true;
}

void RemoveTakeMarker(const QString &tempWav)
{
    // No claimed file, no marker: never a name relative to the working folder.
    if (tempWav.isEmpty())
        return;
    if (QFile::remove(TakeMarkerPath(tempWav)))
        SyncFolder(QFileInfo(tempWav).absolutePath());
}

// The markers are handled in name order. A marker whose WAV is missing is still listed, and
// RecoverTake reports it as silent.
std::vector<InterruptedTake> FindInterruptedTakes(const QString &ownWav)
{
    std::vector<InterruptedTake> takes;
    if (ownWav.isEmpty())
        return takes;
    const QFileInfo own(ownWav);
    const QDir folder = own.dir();
    const QStringList markers = folder.entryList({QStringLiteral("*.take")}, QDir::Files, QDir::Name);
    for (const QString &name : markers) {
        InterruptedTake take;
        take.marker = folder.filePath(name);
        take.wav = folder.filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".wav"));
        // This recorder already holds the lock on its own file, so its own leftover marker needs
        // no claim. Every other take's lock is held by its claim until the InterruptedTake is
        // destroyed.
        if (take.wav != own.filePath()) {
            take.claim = std::make_unique<TempRecordingFile>();
            if (!take.claim->ClaimExisting(take.wav))
                continue; // a running recorder's take
        }
        takes.push_back(std::move(take));
    }
    return takes;
}

RecoveredTake RecoverTake(const InterruptedTake &take)
{
    const MarkerInfo info = ReadMarker(take);
    RecoveredTake result;
    result.started = info.started;
    const WavLayout layout = ReadWavLayout(take.wav);
    // A valid header with no audio bytes on disk is silent. So is a missing or empty file; any
    // other unreadable WAV is copied as "damaged".
    if (layout.ok && layout.dataOnDisk == 0) {
        result.silent = true;
    } else if (!layout.ok) {
        if (!QFile::exists(take.wav) || QFileInfo(take.wav).size() == 0)
            result.silent = true;
        else
            result.kept = KeepCopy(take.wav, info, QStringLiteral("damaged"));
        // A damaged take counts as failed only when even the copy could not be made.
        result.failed = !result.silent && result.kept.isEmpty();
    } else {
        result.seconds = layout.Seconds();
        // The header is mended in place before encoding, so the encoder and any fallback copy both
        // see the audio length actually on disk.
        MendWavHeader(take.wav, layout);
        result.saved = EncodeBeside(take.wav, info);
        // Without an encoder the mended WAV is still the take.
        if (result.saved.isEmpty())
            result.saved = KeepCopy(take.wav, info, QStringLiteral("recovered"));
        result.failed = result.saved.isEmpty();
    }
    Finish(take, result);
    qCInfo(lcRecovery).noquote() << Describe(result);
    return result;
}

QString RecoveryMessage(const std::vector<RecoveredTake> &takes)
{
    QStringList parts;
    for (const RecoveredTake &t : takes)
        parts << Describe(t);
    // Takes are separated by a blank line, and an empty list gives an empty string.
    return parts.join(QStringLiteral("\n\n"));
}
