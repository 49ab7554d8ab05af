#include "app/Settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int g_nSoundCaptureIndex = 0;
int g_nCapturePinIndex = 0;
int g_nSearchFlag = 0;
QString g_strSoundCaptureDevice;

bool WriteHandOffKey(const QString &subkey, const QString &value)
{
    QSettings keys(kHandOffOrganization, kHandOffApplication);
    const QString key = subkey + QStringLiteral("/Default");
    // Record writes these between its press and the start of the capture,
    // and writing the file syncs the disk: a value that is there already
    // (the same output as the last take's) is left as it is.
    if (keys.value(key) == QVariant(value))
        return true;
    keys.setValue(key, value);
    keys.sync();
    return keys.status() == QSettings::NoError;
}

QString ReadHandOffKey(const QString &subkey)
{
    QSettings keys(kHandOffOrganization, kHandOffApplication);
    return keys.value(subkey + QStringLiteral("/Default")).toString();
}

namespace {
// A folder of our own: created 0700, and refused when it is a link or
// belongs to someone else or others may enter it.
bool IsPrivateFolder(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    ::mkdir(p.constData(), 0700);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    return (st.st_mode & 077) == 0 || ::chmod(p.constData(), 0700) == 0;
}

// True once this process holds `lockPath`'s lock through `*fd`.
bool TakeLock(const QString &lockPath, int *fd)
{
    const int f = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f < 0)
        return false;
    if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
        ::close(f);
        return false;
    }
    *fd = f;
    return true;
}

QString PrivateFolder()
{
    // Never the runtime folder: desktops keep it in memory with a small cap,
    // and an hour of capture would fill it.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    const QString folder = QDir(cache).filePath(QStringLiteral("tombrello"));
    return IsPrivateFolder(folder) ? folder : QString();
}
} // namespace

QString TempRecordingFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return QDir(cache.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache") : cache)
        .filePath(QStringLiteral("tombrello"));
}

QString TempRecordingFile::Claim()
{
    Release();
    const QString folder = PrivateFolder();
    if (folder.isEmpty())
        return {};
    // More recorders than this at once on one account is not a real case.
    constexpr int kNames = 100;
    for (int n = 0; n < kNames; ++n) {
        const QString stem = n == 0 ? QStringLiteral("zephtemp") : QStringLiteral("zephtemp-%1").arg(n);
        if (TakeLock(QDir(folder).filePath(stem + QStringLiteral(".lock")), &m_lockFd))
            return QDir(folder).filePath(stem + QStringLiteral(".wav"));
    }
    return {};
}

bool TempRecordingFile::ClaimExisting(const QString &wavPath)
{
    Release();
    const QFileInfo wav(wavPath);
    return TakeLock(wav.dir().filePath(wav.completeBaseName() + QStringLiteral(".lock")), &m_lockFd);
}

void TempRecordingFile::Release()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}

namespace {
// The same file however it is named: links in its folder resolved.
QString CanonicalOutput(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}
} // namespace

bool OutputFileClaim::Claim(const QString &outputPath)
{
    Release();
    const QString folder = PrivateFolder();
    if (folder.isEmpty())
        return false;
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(CanonicalOutput(outputPath)), QCryptographicHash::Sha1).toHex();
    return TakeLock(QDir(folder).filePath(QStringLiteral("output-%1.lock").arg(QString::fromLatin1(hash))), &m_lockFd);
}

void OutputFileClaim::Release()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}
