/*
 * Maps picture numbers to resource paths, decodes PNG resources from there and hands the result to
 * a button as its icon.
 */
#include "ui/widgets/PngImage.h"

#include <QFile>
#include <QPixmap>

#include "ui/widgets/PictureButton.h"

namespace zelvar {

QString PictureResourcePath(int id, QStringView suffix) {
    // Picture 147 with suffix "png" gives ":/images/147.png".
    return QStringLiteral(":/images/%1.%2").arg(id).arg(suffix);
}

bool LoadPngBitmap(int id, QImage& bitmap) {
    QFile file(PictureResourcePath(id, u"png"));
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) return false;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return false;
    QImage decoded;
    // Only images with alpha are converted; opaque ones keep the decoder's format.
    if (decoded.loadFromData(bytes, "PNG") && decoded.hasAlphaChannel())
        decoded = decoded.convertToFormat(QImage::Format_ARGB32);
    bitmap = decoded;
    return true;
}

void SetPngImage(PictureButton& button, int id) {
    QImage image;
    // Success alone is not enough, since undecodable data also returns true.
    if (LoadPngBitmap(id, image) && !image.isNull())
        button.SetPicture(QPixmap::fromImage(image));
    else
        button.SetPicture({});
}

}  // namespace zelvar
