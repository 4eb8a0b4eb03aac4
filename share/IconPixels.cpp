// Writes the program's icon sizes (icons/quillory-<size>.png) as uncompressed pixels into a C++
// source file, so that a start hands them to the window system without decoding a picture.
//   qly_iconpixels <output.cpp> <size>=<file.png>...
// Each size becomes size × size 32-bit values, 0xAARRGGBB with straight (not premultiplied) alpha:
// the form a QImage of Format_ARGB32 holds them in and the form the X window system's icon
// property takes. Run at build time; the PNGs stay the committed source.
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QString>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s output.cpp size=file.png...\n", argv[0]);
        return 2;
    }
    QByteArray out =
        "// Made at build time from share/icons/quillory-<size>.png (share/IconPixels.cpp). Not to be edited.\n"
        "#include \"app/ProgramIcon.h\"\n\n"
        "namespace app {\n\nnamespace {\n\n";
    QByteArray table = "const TRawIconSize kSizes[] = {\n";
    for (int i = 2; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const qsizetype eq = arg.indexOf(u'=');
        bool ok = false;
        const int size = eq > 0 ? arg.left(eq).toInt(&ok) : 0;
        if (!ok || size <= 0) {
            std::fprintf(stderr, "%s: not size=file: %s\n", argv[0], argv[i]);
            return 2;
        }
        QImageReader reader(arg.mid(eq + 1), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull() || image.size() != QSize(size, size)) {
            std::fprintf(stderr, "%s: %s is not a PNG picture of %d × %d pixels\n", argv[0],
                         qPrintable(arg.mid(eq + 1)), size, size);
            return 1;
        }
        out += "alignas(64) const quint32 kPixels" + QByteArray::number(size) + "[] = {";
        for (int y = 0; y < size; ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            out += "\n   ";
            for (int x = 0; x < size; ++x)
                out += " 0x" + QByteArray::number(line[x], 16).rightJustified(8, '0') + "u,";
        }
        out += "\n};\n\n";
        table += "    {" + QByteArray::number(size) + ", kPixels" + QByteArray::number(size) + "},\n";
    }
    out += table + "};\n\n} // namespace\n\nstd::span<const TRawIconSize> ProgramIconPixels()\n{\n    return kSizes;\n}\n\n} // namespace app\n";
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
