// The checked-in pictures: the button face exactly as the skin needs it,
// and every image the same as the drawing code makes now (so nobody edits
// one without the other).
#include "res/Resource.h"
#include "res/tools/Artwork.h"

#include <QFile>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>

namespace {
// The face is 116 by 21 pixels, so x runs 0 to 115 and y runs 0 to 20, the ranges that IsFrame and
// IsInside test against.
constexpr int kW = 116;
constexpr int kH = 21;
// Grey level of every frame pixel; all three channels must hold it.
constexpr int kFrame = 153;
// The grey of each inside row, indexed by y - 1 for rows 1 to 19: row 1 must be 254 and row 19
// must be 220, and no row is lighter than the one above it.
constexpr std::array<int, 19> kRowGrey{254, 254, 253, 252, 247, 245, 242, 240, 238, 237,
                                       236, 234, 231, 229, 227, 223, 222, 220, 220};

// The frame is the top and bottom rows and the outer columns with two pixels cut off each end,
// plus one diagonal pixel at (1,1), (114,1), (1,19) and (114,19) that closes each cut corner; at
// the top left this leaves (0,0), (1,0) and (0,1) outside it.
bool IsFrame(int x, int y)
{
    if ((y == 0 || y == 20) && x >= 2 && x <= 113)
        return true;
    if ((x == 0 || x == 115) && y >= 2 && y <= 18)
        return true;
    return (x == 1 || x == 114) && (y == 1 || y == 19);
}

// Inside means rows 1 to 19 and columns 1 to 114 but not on the frame; because of the corner
// pixels, row 1 is inside only from x 2 to 113.
bool IsInside(int x, int y)
{
    if (y < 1 || y > 19 || x < 1 || x > 114)
        return false;
    return !IsFrame(x, y);
}

// The grey a pixel must have, or nothing when only a range is required
// (the near-white corners outside the frame).
std::optional<int> ExpectedGrey(int x, int y)
{
    if (IsFrame(x, y))
        return kFrame;
    if (IsInside(x, y))
        return kRowGrey[std::size_t(y - 1)];
    return std::nullopt;
}

// EXPECT rather than ASSERT: a missing resource records a failure that names its path, and the
// caller carries on with the null image, so the caller's own size check fails too.
QImage Resource(const QString &path)
{
    QImage image(path);
    EXPECT_FALSE(image.isNull()) << path.toStdString();
    return image;
}
} // namespace

// A PNG's first 33 bytes are the 8-byte signature, the IHDR chunk's length and type, its 13 data
// bytes and its CRC. Bytes 24 and 25 are the bit depth and colour type, so 8 and 2 mean 24-bit RGB
// with no alpha.
TEST(ButtonFaceImage, IsATwentyFourBitRgbPng)
{
    QFile file(QString::fromLatin1(kButtonFaceResource));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.read(33);
    ASSERT_EQ(png.size(), 33);
    ASSERT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    EXPECT_EQ(uchar(png[24]), 8) << "bits per channel";
    EXPECT_EQ(uchar(png[25]), 2) << "colour type: RGB without alpha";
}

TEST(ButtonFaceImage, MatchesTheFaceEveryPixel)
{
    const QImage face = Resource(QString::fromLatin1(kButtonFaceResource));
    ASSERT_EQ(face.size(), QSize(kW, kH));
    // Counts the pixels that ExpectedGrey leaves open; each must still be grey, and at least 235.
    int outside = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const QRgb c = face.pixel(x, y);
            ASSERT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) << "not grey at " << x << "," << y;
            if (const auto want = ExpectedGrey(x, y)) {
                EXPECT_EQ(qRed(c), *want) << "at " << x << "," << y;
            } else {
                ++outside;
                EXPECT_GE(qRed(c), 235) << "corner at " << x << "," << y;
            }
        }
    }
    // Three pixels beyond each of the four cut corners.
    EXPECT_EQ(outside, 12);
}

TEST(ButtonFaceImage, RowsDarkenFromTopToBottom)
{
    const QImage face = Resource(QString::fromLatin1(kButtonFaceResource));
    // Column 57 lies inside the face on every row from 1 to 19, so each row is compared with the
    // one above it and frame rows 0 and 20 are left out.
    for (int y = 2; y <= 19; ++y)
        EXPECT_LE(qRed(face.pixel(57, y)), qRed(face.pixel(57, y - 1))) << "row " << y;
}

struct IconCase {
    const char *path;
    int size;
};

class CheckedInIcon : public ::testing::TestWithParam<IconCase> {};

TEST_P(CheckedInIcon, IsWhatTheDrawingCodeMakes)
{
    const IconCase c = GetParam();
    const QImage icon = Resource(QString::fromLatin1(c.path)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(c.size, c.size));
    // Antialiased edges come out a few levels apart on processors whose
    // raster paths differ; a changed drawing moves pixels much further.
    const QImage drawn = DrawAppIcon(c.size);
    // Largest difference on any channel, alpha included, over all pixels; it must stay at or under
    // 8 levels.
    int worst = 0;
    for (int y = 0; y < c.size; ++y) {
        for (int x = 0; x < c.size; ++x) {
            const QRgb a = icon.pixel(x, y);
            const QRgb b = drawn.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    }
    EXPECT_LE(worst, 8) << "run scripts/make-images after changing the drawing";
}

TEST_P(CheckedInIcon, HasTransparentCornersAndRedAndOrangeParts)
{
    const IconCase c = GetParam();
    const QImage icon = Resource(QString::fromLatin1(c.path)).convertToFormat(QImage::Format_ARGB32);
    const int last = c.size - 1;
    // Only the two top corners are required to be fully transparent.
    for (QPoint corner : {QPoint(0, 0), QPoint(last, 0)})
        EXPECT_EQ(qAlpha(icon.pixel(corner)), 0) << corner.x() << "," << corner.y();
    bool red = false;
    bool orange = false;
    bool black = false;
    for (int y = 0; y < c.size; ++y) {
        for (int x = 0; x < c.size; ++x) {
            const QColor p = QColor::fromRgba(icon.pixel(x, y));
            // Partly transparent pixels are skipped, so blended edge pixels never set a flag.
            if (p.alpha() < 255)
                continue;
            // Notes in the upper part, the strip with its frames below.
            red |= y < c.size * 5 / 8 && p.red() > 180 && p.green() < 60 && p.blue() < 60;
            orange |= y > c.size * 5 / 8 && p.red() > 220 && p.green() > 110 && p.green() < 180 && p.blue() < 60;
            black |= y > c.size * 5 / 8 && p.red() < 40 && p.green() < 40 && p.blue() < 40;
        }
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(orange);
    EXPECT_TRUE(black);
}

// The 32-pixel icon is the file without a size suffix; each case is named Px plus its size, and no
// size appears twice.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CheckedInIcon,
    ::testing::Values(IconCase{":/images/tombrello.png", 32}, IconCase{":/images/tombrello-16.png", 16},
                      IconCase{":/images/tombrello-22.png", 22}, IconCase{":/images/tombrello-24.png", 24},
                      IconCase{":/images/tombrello-48.png", 48}, IconCase{":/images/tombrello-64.png", 64},
                      IconCase{":/images/tombrello-128.png", 128}, IconCase{":/images/tombrello-256.png", 256}),
    [](const ::testing::TestParamInfo<IconCase> &p) { return "Px" + std::to_string(p.param.size); });

// Unlike the icon test, this comparison allows no difference at all; the loaded face is first
// converted to RGB888.
TEST(ButtonFaceImage, IsWhatTheDrawingCodeMakes)
{
    const QImage face = Resource(QString::fromLatin1(kButtonFaceResource)).convertToFormat(QImage::Format_RGB888);
    EXPECT_TRUE(face == DrawButtonFace()) << "run scripts/make-images after changing the drawing";
}
