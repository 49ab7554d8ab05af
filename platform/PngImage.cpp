/*
 * Reads a file with Qt's PNG reader alone, format detection off.
 */
#include "platform/PngImage.h"

#include <QImageReader>

QImage ReadPng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}
