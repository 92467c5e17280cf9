// Renders the one source image into every icon the Windows build and the
// packages need: PNG files of given sizes and multi-size ICO files.
//
//   kn-render-icons SOURCE.svg OUTPUT=SIZES [OUTPUT=SIZES ...]
//
// SIZES is "N" or "WxH" for a PNG (the image is centred in a wider frame), and
// a comma-separated list of N for an ICO. Folders of the outputs are created.

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>

namespace {

QImage render(QSvgRenderer& renderer, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int side = qMin(size.width(), size.height());
    renderer.render(&painter, QRectF((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An ICO file whose entries hold PNG data (read by Windows Vista and later).
QByteArray icoBytes(const QList<QImage>& images) {
    QByteArray header(6 + 16 * images.size(), '\0');
    auto put16 = [&](int at, quint16 value) { qToLittleEndian(value, header.data() + at); };
    auto put32 = [&](int at, quint32 value) { qToLittleEndian(value, header.data() + at); };
    put16(2, 1); // type: icon
    put16(4, quint16(images.size()));
    QByteArray data;
    for (int i = 0; i < images.size(); ++i) {
        const QByteArray png = pngBytes(images[i]);
        const int entry = 6 + 16 * i;
        header[entry] = char(images[i].width() >= 256 ? 0 : images[i].width()); // 0 stands for 256
        header[entry + 1] = char(images[i].height() >= 256 ? 0 : images[i].height());
        put16(entry + 4, 1);  // planes
        put16(entry + 6, 32); // bits per pixel
        put32(entry + 8, quint32(png.size()));
        put32(entry + 12, quint32(header.size() + data.size()));
        data += png;
    }
    return header + data;
}

bool parseSize(const QString& text, QSize& size) {
    const QStringList parts = text.split(QLatin1Char('x'));
    bool okWidth = false;
    bool okHeight = true;
    const int width = parts.value(0).toInt(&okWidth);
    const int height = parts.size() > 1 ? parts.value(1).toInt(&okHeight) : width;
    if (!okWidth || !okHeight || parts.size() > 2 || width < 1 || height < 1 || width > 1024 || height > 1024)
        return false;
    size = QSize(width, height);
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: kn-render-icons SOURCE.svg OUTPUT=SIZES...\n");
        return 2;
    }
    QSvgRenderer renderer(arguments.first());
    if (!renderer.isValid()) {
        std::fprintf(stderr, "kn-render-icons: cannot read %s\n", qPrintable(arguments.first()));
        return 1;
    }
    for (const QString& job : arguments.mid(1)) {
        const qsizetype equals = job.lastIndexOf(QLatin1Char('='));
        const QString output = job.left(equals);
        const QStringList sizeTexts = job.mid(equals + 1).split(QLatin1Char(','));
        QList<QImage> images;
        for (const QString& text : sizeTexts) {
            QSize size;
            if (equals <= 0 || !parseSize(text, size)) {
                std::fprintf(stderr, "kn-render-icons: bad job %s\n", qPrintable(job));
                return 2;
            }
            images.append(render(renderer, size));
        }
        const bool ico = output.endsWith(QLatin1String(".ico"), Qt::CaseInsensitive);
        if (!ico && images.size() != 1) {
            std::fprintf(stderr, "kn-render-icons: a PNG has one size: %s\n", qPrintable(job));
            return 2;
        }
        if (!writeFile(output, ico ? icoBytes(images) : pngBytes(images.first()))) {
            std::fprintf(stderr, "kn-render-icons: cannot write %s\n", qPrintable(output));
            return 1;
        }
    }
    return 0;
}
