/*
 * Routes folder lookup, the save-file dialog, starting programs and opening URLs through hooks
 * kept in one static record. Each call uses its hook when that hook tests true and Qt's default
 * otherwise, so setting an empty hook restores the default.
 */
#include "platform/Shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {
struct Hooks {
    FolderLookupHook folder;
    SaveFileHook saveFile;
    StartProgramHook startProgram;
    OpenUrlHook openUrl;
};

Hooks &TheHooks()
{
    static Hooks hooks;
    return hooks;
}

// Returns the music folder, made if missing, without trailing slashes.
FolderLookupResult LookUpMusicFolder()
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // A fresh account often has no music folder yet (Qt names ~/Music all
    // the same): it is made here, as the desktop would make it. Only a
    // folder that cannot be made is a failure.
    if (path.isEmpty() || !QDir().mkpath(path) || !QFileInfo(path).isDir())
        return {FolderLookupStatus::Failed, {}};
    // A lone "/" is kept; "/home/u/Music//" becomes "/home/u/Music".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return {FolderLookupStatus::Found, path};
}
} // namespace

void SetFolderLookupHook(FolderLookupHook hook)
{
    TheHooks().folder = std::move(hook);
}
void SetSaveFileHook(SaveFileHook hook)
{
    TheHooks().saveFile = std::move(hook);
}
void SetStartProgramHook(StartProgramHook hook)
{
    TheHooks().startProgram = std::move(hook);
}
void SetOpenUrlHook(OpenUrlHook hook)
{
    TheHooks().openUrl = std::move(hook);
}

FolderLookupResult LookUpFolder(int folder)
{
    if (TheHooks().folder)
        return TheHooks().folder(folder);
    // Without a hook, only CSIDL_MYMUSIC is known; any other identifier fails.
    if (folder == CSIDL_MYMUSIC)
        return LookUpMusicFolder();
    return {FolderLookupStatus::Failed, {}};
}

QString GetSaveFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                        QFileDialog::Options options)
{
    if (TheHooks().saveFile)
        return TheHooks().saveFile(SaveFileRequest{parent, caption, folder, filter, options});
    // With nullptr for the selected filter, which filter the user picked is not reported.
    return QFileDialog::getSaveFileName(parent, caption, folder, filter, nullptr, options);
}

bool StartProgram(const QString &program, const QStringList &arguments)
{
    if (TheHooks().startProgram)
        return TheHooks().startProgram(program, arguments);
    // Started detached and not waited for; true only says that it started.
    return QProcess::startDetached(program, arguments);
}

bool OpenUrl(const QUrl &url)
{
    if (TheHooks().openUrl)
        return TheHooks().openUrl(url);
    return QDesktopServices::openUrl(url);
}
