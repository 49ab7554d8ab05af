#include "app/Settings.h"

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

bool WriteHandOffKey(const QString &subkey, const QString &value)
{
    QSettings keys(kHandOffOrganization, kHandOffApplication);
    keys.setValue(subkey + QStringLiteral("/Default"), value);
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
    QStringList candidates;
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty())
        candidates << QDir(runtime).filePath(QStringLiteral("tombrello"));
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty()) {
        QDir().mkpath(cache);
        candidates << QDir(cache).filePath(QStringLiteral("tombrello"));
    }
    for (const QString &folder : candidates) {
        if (IsPrivateFolder(folder))
            return folder;
    }
    return {};
}
} // namespace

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
