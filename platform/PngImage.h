#pragma once

#include <QImage>
#include <QString>

// The program's pictures are PNG. Read by name, Qt guesses their format by
// loading every image format plugin on the system and asking each; read
// here, only Qt's own PNG reader is asked. A null image when `path` holds
// no PNG.
QImage ReadPng(const QString &path);
