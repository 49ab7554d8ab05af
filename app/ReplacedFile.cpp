#include "app/ReplacedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

namespace {
// rename(2) rather than QFile::rename: going back must replace the empty
// file a failed start may have made.
bool MoveOver(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The trash keeps "<Trash>/files/<name>" and its "<Trash>/info/<name>.trashinfo".
QString TrashInfoOf(const QString &pathInTrash)
{
    const QFileInfo file(pathInTrash);
    QDir trash = file.dir();
    trash.cdUp();
    return trash.filePath(QStringLiteral("info/") + file.fileName() + QStringLiteral(".trashinfo"));
}

// The Trash in the data folder, made when a fresh account has none yet. Qt
// would otherwise go on with a trash path it could not make, relative to
// the working folder.
bool HomeTrashUsable()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return false;
    const QDir trash(data + QStringLiteral("/Trash"));
    return QDir().mkpath(trash.filePath(QStringLiteral("files"))) &&
           QDir().mkpath(trash.filePath(QStringLiteral("info")));
}
} // namespace

bool ReplacedFile::SetAside(const QString &path)
{
    m_path = path;
    m_aside.clear();
    m_inTrash = false;
    m_putBack = false;
    const QFileInfo info(path);
    m_existed = info.exists() || info.isSymLink();
    if (!m_existed)
        return true;
    QString inTrash;
    if (HomeTrashUsable() && QFile::moveToTrash(path, &inTrash) && QFileInfo(inTrash).isAbsolute()) {
        m_aside = inTrash;
        m_inTrash = true;
        return true;
    }
    const QString hidden = info.dir().filePath(QStringLiteral(".%1.replaced-by-tombrello").arg(info.fileName()));
    if (!MoveOver(path, hidden))
        return false;
    m_aside = hidden;
    return true;
}

bool ReplacedFile::Restore()
{
    // An empty file left by a start that failed is not worth keeping.
    if (!m_existed && QFileInfo(m_path).size() == 0)
        QFile::remove(m_path);
    if (m_aside.isEmpty())
        return true;
    if (!MoveOver(m_aside, m_path))
        return false;
    if (m_inTrash)
        QFile::remove(TrashInfoOf(m_aside));
    m_aside.clear();
    m_putBack = true;
    return true;
}

void ReplacedFile::Commit()
{
    if (!m_inTrash && !m_aside.isEmpty())
        QFile::remove(m_aside);
    m_aside.clear();
}
