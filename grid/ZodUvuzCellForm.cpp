// The family's private clipboard form: cells with their properties and graphics as a sequence of
// component-stream records.
#include "grid/ZodUvuz.h"

#include "grid/GridStartup.h"
#include "platform/grid/ObjectStream.h"
#include "platform/grid/WinCompat.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace grid {

// ------------------------------------------------------------------ records

class TGridPropIO : public QObject {
    Q_OBJECT
    Q_PROPERTY(int ColCount MEMBER ColCount)
    Q_PROPERTY(int RowCount MEMBER RowCount)
    Q_PROPERTY(QString ColWidths MEMBER ColWidths)
    Q_PROPERTY(QString RowHeights MEMBER RowHeights)
    Q_PROPERTY(bool FullGrid MEMBER FullGrid)
    Q_PROPERTY(int ID MEMBER ID)
    Q_PROPERTY(int Left MEMBER Left)
    Q_PROPERTY(int Top MEMBER Top)
    Q_PROPERTY(int Cells MEMBER Cells)
    Q_PROPERTY(int Check MEMBER Check)
public:
    // The header record that opens every block. It holds the copied range's size and its column
    // widths and row heights, each as a comma list with exactly one number per column or row. It
    // also says whether the range is the whole grid, and holds the writer's clipboard ID and the
    // range's top-left cell in the source grid.
    explicit TGridPropIO(QWidget* parent = nullptr) : QObject(parent) {}
    int ColCount = 0;
    int RowCount = 0;
    // Both lists are checked on read by splitInts against ColCount and RowCount; a list with a
    // different count rejects the whole block.
    QString ColWidths;
    QString RowHeights;
    // True when the range is the whole grid from 0,0 (with StoreFixedCells) or everything right of
    // and below the fixed cells (without it). The reader then puts the block back at Left/Top
    // instead of at the target, and resizes the grid.
    bool FullGrid = false;
    // The writer's ClipboardID; PasteCellForm compares it with its own to tell a block from this
    // grid apart from one of another grid.
    int ID = 0;
    // Source position of the range's top-left cell; a normal paste only uses the offset from it to
    // the target cell.
    int Left = 0;
    int Top = 0;
    // The number of cell records that follow, and a check sum over the header's values and the
    // records, so that a reader tells a whole block from one cut short or changed (-1 and 0 in
    // blocks of writers that did not give them).
    int Cells = -1;
    int Check = 0;
};

class TGridCellIO : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Col MEMBER Col)
    Q_PROPERTY(int Row MEMBER Row)
    Q_PROPERTY(QString Cell MEMBER Cell)
    Q_PROPERTY(bool HasProp MEMBER HasProp)
public:
    // One record for each cell that has text or properties, at its source Col and Row; HasProp set
    // means a TGridCellPropIO record follows directly.
    explicit TGridCellIO(QWidget* parent = nullptr) : QObject(parent) {}
    int Col = 0;
    int Row = 0;
    QString Cell;
    bool HasProp = false;
};

// The published values of a cell's properties.
class TCellPropertiesIO : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool IsBaseCell MEMBER IsBaseCell)
    Q_PROPERTY(int CellSpanX MEMBER CellSpanX)
    Q_PROPERTY(int CellSpanY MEMBER CellSpanY)
    Q_PROPERTY(int OwnerCol MEMBER OwnerCol)
    Q_PROPERTY(int OwnerRow MEMBER OwnerRow)
    Q_PROPERTY(grid::TAlignment Alignment MEMBER Alignment)
    Q_PROPERTY(int BorderColor MEMBER BorderColor)
    Q_PROPERTY(int BorderWidth MEMBER BorderWidth)
    Q_PROPERTY(int BrushColor MEMBER BrushColor)
    Q_PROPERTY(int BrushColorTo MEMBER BrushColorTo)
    Q_PROPERTY(grid::TBrushStyle BrushStyle MEMBER BrushStyle)
    Q_PROPERTY(int FontColor MEMBER FontColor)
    Q_PROPERTY(QString FontName MEMBER FontName)
    Q_PROPERTY(int FontSize MEMBER FontSize)
    Q_PROPERTY(int FontStyle MEMBER FontStyle)
    Q_PROPERTY(grid::TEditorType Editor MEMBER Editor)
    Q_PROPERTY(bool ReadOnly MEMBER ReadOnly)
    Q_PROPERTY(grid::TVAlignment VAlignment MEMBER VAlignment)
    Q_PROPERTY(bool WordWrap MEMBER WordWrap)
    Q_PROPERTY(int NodeLevel MEMBER NodeLevel)
public:
    explicit TCellPropertiesIO(QObject* parent = nullptr) : QObject(parent) {}
    bool IsBaseCell = true;
    int CellSpanX = -1;
    int CellSpanY = -1;
    int OwnerCol = 0;
    int OwnerRow = 0;
    TAlignment Alignment = taLeftJustify;
    int BorderColor = 0;
    int BorderWidth = 0;
    int BrushColor = gfx::clNone;
    int BrushColorTo = gfx::clNone;
    TBrushStyle BrushStyle = bsSolid;
    int FontColor = gfx::clNone;
    QString FontName;
    int FontSize = 0;
    int FontStyle = 0;
    TEditorType Editor = edNormal;
    bool ReadOnly = false;
    TVAlignment VAlignment = vtaTop;
    bool WordWrap = true;
    int NodeLevel = 0;

    // Copies the published values out of p. Colors are cast to int to fit the int properties, and
    // BrushColor, BrushColorTo, VAlignment and WordWrap are read through p's accessors.
    void From(const TCellProperties& p)
    {
        IsBaseCell = p.IsBaseCell;
        CellSpanX = p.CellSpanX;
        CellSpanY = p.CellSpanY;
        OwnerCol = p.OwnerCol;
        OwnerRow = p.OwnerRow;
        Alignment = p.Alignment;
        BorderColor = int(p.BorderColor);
        BorderWidth = p.BorderWidth;
        BrushColor = int(p.BrushColor());
        BrushColorTo = int(p.BrushColorTo());
        BrushStyle = p.BrushStyle;
        FontColor = int(p.FontColor);
        FontName = p.FontName;
        FontSize = p.FontSize;
        FontStyle = p.FontStyle;
        Editor = p.Editor;
        ReadOnly = p.ReadOnly;
        VAlignment = p.VAlignment();
        WordWrap = p.WordWrap();
        NodeLevel = p.NodeLevel;
    }
    // Writes the values back into p but leaves OwnerCol and OwnerRow as p has them. Colors are
    // cast back to TColor, and the accessor-backed values go through their setters.
    void To(TCellProperties& p) const
    {
        p.IsBaseCell = IsBaseCell;
        p.CellSpanX = CellSpanX;
        p.CellSpanY = CellSpanY;
        p.Alignment = Alignment;
        p.BorderColor = TColor(BorderColor);
        p.BorderWidth = BorderWidth;
        p.SetBrushColor(TColor(BrushColor));
        p.SetBrushColorTo(TColor(BrushColorTo));
        p.BrushStyle = BrushStyle;
        p.FontColor = TColor(FontColor);
        p.FontName = FontName;
        p.FontSize = FontSize;
        p.FontStyle = FontStyle;
        p.Editor = Editor;
        p.ReadOnly = ReadOnly;
        p.SetVAlignment(VAlignment);
        p.SetWordWrap(WordWrap);
        p.NodeLevel = NodeLevel;
    }
};

class TGridCellPropIO : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* CellProperties READ CellProperties)
    Q_PROPERTY(bool HasGraphic MEMBER HasGraphic)
public:
    // Props is created as a Qt child of this record, so it is deleted with it; it is published
    // only through the read accessor CellProperties. HasGraphic set means a TGridGraphicIO record
    // follows.
    explicit TGridCellPropIO(QWidget* parent = nullptr) : QObject(parent), Props(new TCellPropertiesIO(this)) {}
    QObject* CellProperties() const { return Props; }
    TCellPropertiesIO* Props;
    bool HasGraphic = false;
};

// The published values of a cell graphic.
class TCellGraphicIO : public QObject {
    Q_OBJECT
    Q_PROPERTY(grid::TCellType CellType MEMBER CellType)
    Q_PROPERTY(grid::TCellVAlign CellVAlign MEMBER CellVAlign)
    Q_PROPERTY(grid::TCellHAlign CellHAlign MEMBER CellHAlign)
    Q_PROPERTY(int CellIndex MEMBER CellIndex)
    Q_PROPERTY(bool CellTransparent MEMBER CellTransparent)
    Q_PROPERTY(bool CellCreated MEMBER CellCreated)
    Q_PROPERTY(bool CellBoolean MEMBER CellBoolean)
    Q_PROPERTY(int CellAngle MEMBER CellAngle)
    Q_PROPERTY(double CellValue MEMBER CellValue)
    Q_PROPERTY(int CellErrFrom MEMBER CellErrFrom)
    Q_PROPERTY(int CellErrLen MEMBER CellErrLen)
    Q_PROPERTY(QString CellText MEMBER CellText)
public:
    explicit TCellGraphicIO(QObject* parent = nullptr) : QObject(parent) {}
    TCellType CellType = ctNone;
    TCellVAlign CellVAlign = vaTop;
    TCellHAlign CellHAlign = haLeft;
    int CellIndex = 0;
    bool CellTransparent = false;
    bool CellCreated = false;
    bool CellBoolean = false;
    int CellAngle = 0;
    double CellValue = 0;
    int CellErrFrom = 0;
    int CellErrLen = 0;
    QString CellText;
};

class TGridGraphicIO : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* CellGraphic READ CellGraphic)
public:
    // Follows a property record whose HasGraphic is set; Graphic is a Qt child and is deleted with
    // the record. Depending on CellType, one content record may follow it.
    explicit TGridGraphicIO(QWidget* parent = nullptr) : QObject(parent), Graphic(new TCellGraphicIO(this)) {}
    QObject* CellGraphic() const { return Graphic; }
    TCellGraphicIO* Graphic;
};

class TGridBMPIO : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage Bitmap MEMBER Bitmap)
public:
    // Content record for ctBitmap and ctBitButton graphics, holding the graphic's Picture.
    explicit TGridBMPIO(QWidget* parent = nullptr) : QObject(parent) {}
    QImage Bitmap;
};

class TGridIconIO : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage Icon MEMBER Icon)
public:
    // Content record for ctIcon; it holds a single image, since the icon is reduced to one size on
    // write.
    explicit TGridIconIO(QWidget* parent = nullptr) : QObject(parent) {}
    QImage Icon;
};

class TGridSLIO : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList Strings MEMBER Strings)
public:
    // Content record for ctRadio (the option texts) and for ctImages (the image indexes written as
    // decimal strings).
    explicit TGridSLIO(QWidget* parent = nullptr) : QObject(parent) {}
    QStringList Strings;
};

class TGridPicIO : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage Picture MEMBER Picture)
public:
    // Content record for ctPicture graphics.
    explicit TGridPicIO(QWidget* parent = nullptr) : QObject(parent) {}
    QImage Picture;
};

class TGridFilePicIO : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage Picture MEMBER Picture)
public:
    // Same content as TGridPicIO but its own class, so readRecord accepts only this class where a
    // ctFilePicture content record is expected.
    explicit TGridFilePicIO(QWidget* parent = nullptr) : QObject(parent) {}
    QImage Picture;
};

namespace {

// Registers each record class under its own name, and does so once per process. call_once keeps
// concurrent first calls from registering twice. Both stream methods call it before writing or
// reading any record.
void registerRecords()
{
    static std::once_flag once;
    std::call_once(once, [] {
        tk::RegisterClass<TGridPropIO>(QStringLiteral("TGridPropIO"));
        tk::RegisterClass<TGridCellIO>(QStringLiteral("TGridCellIO"));
        tk::RegisterClass<TGridCellPropIO>(QStringLiteral("TGridCellPropIO"));
        tk::RegisterClass<TGridGraphicIO>(QStringLiteral("TGridGraphicIO"));
        tk::RegisterClass<TGridBMPIO>(QStringLiteral("TGridBMPIO"));
        tk::RegisterClass<TGridIconIO>(QStringLiteral("TGridIconIO"));
        tk::RegisterClass<TGridSLIO>(QStringLiteral("TGridSLIO"));
        tk::RegisterClass<TGridPicIO>(QStringLiteral("TGridPicIO"));
        tk::RegisterClass<TGridFilePicIO>(QStringLiteral("TGridFilePicIO"));
    });
}

// The graphic types whose object the cell owns.
bool ownsObject(TCellType type)
{
    // The writer leaves out a graphic of these types unless CellCreated is set. The reader marks a
    // graphic of these types as created, since it then holds its own copy of the content.
    switch (type) {
    case ctBitmap: case ctIcon: case ctRadio: case ctImages: case ctPicture: case ctFilePicture: case ctBitButton:
        return true;
    default:
        return false;
    }
}

// Example: {64, 20, 18} gives "64,20,18"; an empty vector gives an empty string.
QString joinInts(const std::vector<int>& values)
{
    QStringList parts;
    parts.reserve(qsizetype(values.size()));
    for (int v : values)
        parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}

// A comma list of exactly `count` numbers; false when it is not one.
bool splitInts(const QString& text, int count, std::vector<int>& values)
{
    // Example: "64,20" with count 2 gives {64, 20}; with count 3, or as "64,x", it fails. An empty
    // text splits into one empty part, which toInt rejects. On failure values may be left partly
    // filled.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != count)
        return false;
    values.clear();
    values.reserve(size_t(count));
    for (const QString& p : parts) {
        bool ok = false;
        values.push_back(p.toInt(&ok));
        if (!ok)
            return false;
    }
    return true;
}

[[noreturn]] void damaged(const QString& where)
{
    // where travels both in the message and as its own field, so PasteCellForm can wrap it in a
    // message of its own. Every check of the reader ends here before any cell changes.
    throw EDamagedData(QStringLiteral("Die Zellendaten sind beschädigt: %1. Es wurde nichts geändert.").arg(where), where);
}

// The record at pos, of the class the block must hold there.
template <class T>
std::unique_ptr<T> readRecord(const QByteArray& data, qsizetype& pos)
{
    const qsizetype at = pos;
    // Every record starts with these four bytes; anything else is rejected before the stream
    // reader is asked.
    if (data.mid(pos, 4) != "TPF0")
        damaged(QStringLiteral("Bei Byte %1 beginnt kein Datensatz").arg(at));
    std::unique_ptr<QObject> object;
    try {
        // On success pos lies past the record, where the next one must start.
        object.reset(tk::ReadComponent(data, pos));
    } catch (const std::exception&) {
        // Any exception from the stream reader becomes EDamagedData. When the record starts within
        // four bytes of the end, or pos as left by the reader is at or past the end, the block is
        // reported as cut short; otherwise as unreadable.
        damaged(at + 4 >= data.size() || pos >= data.size() ? QStringLiteral("Sie enden im Datensatz bei Byte %1").arg(at)
                                                             : QStringLiteral("Der Datensatz bei Byte %1 ist unlesbar").arg(at));
    }
    // A record of another class is rejected as well; object still owns it then and deletes it.
    auto* record = qobject_cast<T*>(object.get());
    if (!record)
        damaged(QStringLiteral("Bei Byte %1 steht ein Datensatz, der dort nicht hingehört").arg(at));
    // Ownership moves from the untyped pointer to the typed one only after the cast succeeded;
    // both point at the same object.
    object.release();
    return std::unique_ptr<T>(record);
}

// The check sum of a block: its header's values and the records after the header.
int formCheck(const TGridPropIO& h, QByteArrayView records)
{
    // SHA-1 over a text made of the header's values, then over the raw record bytes. ID is not
    // part of it, so the sum does not depend on which grid wrote the block. Example: 2 columns, 3
    // rows, widths "64,64", heights "18,18,18", FullGrid false, Left 1, Top 1 and Cells 4 give the
    // text "2,3;64,64;18,18,18;0;1,1;4;".
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QStringLiteral("%1,%2;%3;%4;%5;%6,%7;%8;")
                     .arg(h.ColCount)
                     .arg(h.RowCount)
                     .arg(h.ColWidths, h.RowHeights)
                     .arg(int(h.FullGrid))
                     .arg(h.Left)
                     .arg(h.Top)
                     .arg(h.Cells)
                     .toUtf8());
    hash.addData(records);
    const QByteArray digest = hash.result();
    // Never 0: that stands for no check sum.
    const auto value = quint32(quint8(digest[0])) << 24 | quint32(quint8(digest[1])) << 16 | quint32(quint8(digest[2])) << 8
                       | quint32(quint8(digest[3]));
    // The first four digest bytes, read big-endian, form the value; they may come out negative as
    // an int, which still compares equal on read. A value of 0 becomes 1.
    return int(value == 0 ? 1 : value);
}

} // namespace

QString TZedEzeravIvur::CellFormMime()
{
    // The grid unit registers the format at start; a grid used without it registers it here.
    uint16_t format = GridCellsClipboardFormat();
    if (format == 0)
        format = tk::RegisterClipboardFormat(QStringLiteral("TZedEzeravIvur Cells"));
    // PutCellsOnClipboard and PasteCellForm both store and look up the block under this MIME type.
    return tk::ClipboardFormatMimeType(format);
}

int TZedEzeravIvur::ClipboardID()
{
    // Drawn on first use from 1 up to 0x7FFFFFFF, so it is never 0 and fits an int; later calls in
    // the shown code return the same value.
    if (m_clipboardId == 0)
        m_clipboardId = int(QRandomGenerator::global()->bounded(1u, 0x80000000u));
    return m_clipboardId;
}

void TZedEzeravIvur::WriteCellsToStream(const tk::TGridRect& range, QIODevice& stream)
{
    // The records are collected in out first, because the header, written before them, carries
    // their count and check sum.
    registerRecords();
    QByteArray out;
    TGridPropIO header;
    {
        // Example: columns 1..3 and rows 2..5 give ColCount 3 and RowCount 4.
        header.ColCount = range.Right - range.Left + 1;
        header.RowCount = range.Bottom - range.Top + 1;
        std::vector<int> widths, heights;
        for (int c = range.Left; c <= range.Right; ++c)
            widths.push_back(ColWidths(c));
        for (int r = range.Top; r <= range.Bottom; ++r)
            heights.push_back(RowHeights(r));
        header.ColWidths = joinInts(widths);
        header.RowHeights = joinInts(heights);
        const tk::TGridRect whole{0, 0, ColCount() - 1, RowCount() - 1};
        const tk::TGridRect normal{FixedCols(), FixedRows(), ColCount() - 1, RowCount() - 1};
        // Example: in a 10 by 20 grid with one fixed column and one fixed row, the range
        // (1,1)-(9,19) is full only without StoreFixedCells, and (0,0)-(9,19) only with it.
        header.FullGrid = StoreFixedCells ? range == whole : range == normal;
        header.ID = ClipboardID();
        header.Left = range.Left;
        header.Top = range.Top;
    }
    int cells = 0;
    int lastPercent = -1;
    for (int r = range.Top; r <= range.Bottom; ++r) {
        if (OnFileProgress) {
            // Rows done over the range's height minus one, so the last row reports 100. Example:
            // rows 10..14 give 0, 25, 50, 75 and 100. A one-row range divides by 1 and reports
            // only 0. Each value is reported once.
            const int percent = int(std::lround(double(r - range.Top) / std::max(1, range.Bottom - range.Top) * 100.0));
            if (percent != lastPercent) {
                lastPercent = percent;
                OnFileProgress(this, short(percent));
            }
        }
        for (int c = range.Left; c <= range.Right; ++c) {
            const QString& text = Cells(c, r);
            const TCellProperties* props = CellPropertiesOrNull(c, r);
            // A cell with neither text nor properties writes nothing, so on a paste that does not
            // replace the grid, its target cell keeps what it had.
            if (text.isEmpty() && !props)
                continue;
            TGridCellIO cell;
            cell.Col = c;
            cell.Row = r;
            cell.Cell = text;
            cell.HasProp = props != nullptr;
            out += tk::WriteComponent(&cell);
            // Counts cell records only; their property, graphic and content records are not
            // counted.
            ++cells;
            if (!props)
                continue;
            const TCellGraphic* g = props->Graphic.get();
            // A graphic whose object the cell does not own is left out.
            const bool hasGraphic = g && g->CellType != ctEmpty && (!ownsObject(g->CellType) || g->CellCreated);
            TGridCellPropIO prop;
            // The property record is written even without a graphic, with HasGraphic telling the
            // reader whether a graphic record follows.
            prop.Props->From(*props);
            prop.HasGraphic = hasGraphic;
            out += tk::WriteComponent(&prop);
            if (!hasGraphic)
                continue;
            TGridGraphicIO graphic;
            TCellGraphicIO& gi = *graphic.Graphic;
            gi.CellType = g->CellType;
            gi.CellVAlign = g->CellVAlign;
            gi.CellHAlign = g->CellHAlign;
            gi.CellIndex = g->CellIndex;
            gi.CellTransparent = g->CellTransparent;
            gi.CellCreated = g->CellCreated;
            gi.CellBoolean = g->CellBoolean;
            gi.CellAngle = g->CellAngle;
            gi.CellValue = g->CellValue;
            gi.CellErrFrom = g->CellErrFrom;
            gi.CellErrLen = g->CellErrLen;
            gi.CellText = g->CellText;
            out += tk::WriteComponent(&graphic);
            // The content record written here must match the type the reader expects for the same
            // CellType, or readRecord rejects the block. Types without content get none.
            switch (g->CellType) {
            case ctBitmap:
            case ctBitButton: {
                TGridBMPIO rec;
                rec.Bitmap = g->Picture;
                out += tk::WriteComponent(&rec);
                break;
            }
            case ctIcon: {
                TGridIconIO rec;
                const QList<QSize> sizes = g->Icon.availableSizes();
                // The last size the icon lists, or 32 by 32 when it lists none, becomes the one
                // stored image.
                rec.Icon = g->Icon.pixmap(sizes.isEmpty() ? QSize(32, 32) : sizes.back()).toImage();
                out += tk::WriteComponent(&rec);
                break;
            }
            case ctRadio:
            case ctImages: {
                TGridSLIO rec;
                if (g->CellType == ctRadio)
                    rec.Strings = g->Options;
                else
                    for (int index : g->Images)
                        rec.Strings << QString::number(index);
                out += tk::WriteComponent(&rec);
                break;
            }
            case ctPicture: {
                TGridPicIO rec;
                rec.Picture = g->Picture;
                out += tk::WriteComponent(&rec);
                break;
            }
            case ctFilePicture: {
                TGridFilePicIO rec;
                rec.Picture = g->Picture;
                out += tk::WriteComponent(&rec);
                break;
            }
            default:
                break;
            }
        }
    }
    // Cells and Check are set only now, after every record. The sum covers exactly the bytes of
    // out, which are written right behind the header.
    header.Cells = cells;
    header.Check = formCheck(header, out);
    stream.write(tk::WriteComponent(&header));
    stream.write(out);
}

// Reads the whole stream and checks the header, then stages every record and checks the count, the
// trailing bytes and the sum. Only after all that does it change the grid, so a damaged block
// leaves the grid as it was. It returns the rectangle the block covers where it landed, and the
// writer's ID through sourceId when given.
tk::TGridRect TZedEzeravIvur::ReadCellsFromStream(QPoint target, QIODevice& stream, int* sourceId)
{
    registerRecords();
    const QByteArray data = stream.readAll();
    qsizetype pos = 0;
    if (data.isEmpty())
        damaged(QStringLiteral("Sie sind leer"));
    const std::unique_ptr<TGridPropIO> header = readRecord<TGridPropIO>(data, pos);
    const qsizetype recordsStart = pos;
    std::vector<int> widths, heights;
    // Sizes and origin must lie within these bounds, and Cells below 0 is allowed only as -1, the
    // no-count marker. The width and height lists must hold one number per column and per row.
    if (header->ColCount < 1 || header->ColCount > 65536 || header->RowCount < 1 || header->RowCount > 16777216
        || header->Left < 0 || header->Top < 0 || header->Left > 65536 || header->Top > 16777216 || header->Cells < -1
        || !splitInts(header->ColWidths, header->ColCount, widths)
        || !splitInts(header->RowHeights, header->RowCount, heights))
        damaged(QStringLiteral("Ihr Kopf ist ungültig"));

    // Every record is read and checked before any cell changes.
    struct TStagedCell {
        // 64-bit, so adding the offsets dx and dy while placing cannot overflow an int.
        qint64 col = 0, row = 0;
        QString text;
        std::unique_ptr<TGridCellPropIO> props;
        std::unique_ptr<TCellGraphic> graphic;
    };
    std::vector<TStagedCell> staged;
    // Records follow up to the count the header gives (or, in a block without it, as long as
    // records start); the rest of the block holds nothing but zero bytes (a block may be longer
    // than what was written into it).
    auto onlyZeros = [&](qsizetype from) {
        // Returns true at or past the end, and when nothing but zero bytes remain from `from` on.
        // Example: remaining bytes 00 00 give true; 00 followed by any nonzero byte gives false.
        if (from < data.size() && data[from] != 0)
            return false;   // a record starts (or should) here
        for (qsizetype i = from; i < data.size(); ++i)
            if (data[i] != 0)
                return false;
        return true;
    };
    // With a count, exactly Cells cell groups are read. With Cells -1, groups are read while more
    // than one byte remains and the rest is not all zeros. Example: Cells 3 reads three groups and
    // then demands only zeros.
    while (header->Cells < 0 ? (data.size() - pos > 1 && !onlyZeros(pos)) : qint64(staged.size()) < header->Cells) {
        if (pos >= data.size() || onlyZeros(pos))
            damaged(QStringLiteral("Sie enden nach %1 von %2 Zellen").arg(staged.size()).arg(header->Cells));
        TStagedCell cell;
        {
            // The cell record is freed at the end of this scope; only its values and the property
            // record stay staged.
            const std::unique_ptr<TGridCellIO> record = readRecord<TGridCellIO>(data, pos);
            cell.col = record->Col;
            cell.row = record->Row;
            cell.text = record->Cell;
            if (record->HasProp)
                cell.props = readRecord<TGridCellPropIO>(data, pos);
        }
        if (cell.props && cell.props->HasGraphic) {
            const std::unique_ptr<TGridGraphicIO> graphic = readRecord<TGridGraphicIO>(data, pos);
            const TCellGraphicIO& gi = *graphic->Graphic;
            auto g = std::make_unique<TCellGraphic>();
            g->CellType = gi.CellType;
            g->CellVAlign = gi.CellVAlign;
            g->CellHAlign = gi.CellHAlign;
            g->CellIndex = gi.CellIndex;
            g->CellTransparent = gi.CellTransparent;
            g->CellCreated = gi.CellCreated;
            g->CellBoolean = gi.CellBoolean;
            g->CellAngle = gi.CellAngle;
            g->CellValue = gi.CellValue;
            g->CellErrFrom = gi.CellErrFrom;
            g->CellErrLen = gi.CellErrLen;
            g->CellText = gi.CellText;
            // Reads the content record the writer put after the graphic for this type; types
            // without one read nothing more.
            switch (gi.CellType) {
            case ctBitmap:
            case ctBitButton: g->Picture = readRecord<TGridBMPIO>(data, pos)->Bitmap; break;
            case ctIcon: g->Icon = QIcon(QPixmap::fromImage(readRecord<TGridIconIO>(data, pos)->Icon)); break;
            case ctRadio: g->Options = readRecord<TGridSLIO>(data, pos)->Strings; break;
            case ctImages:
                for (const QString& s : readRecord<TGridSLIO>(data, pos)->Strings)
                    g->Images.push_back(s.toInt());
                break;
            case ctPicture: g->Picture = readRecord<TGridPicIO>(data, pos)->Picture; break;
            case ctFilePicture: g->Picture = readRecord<TGridFilePicIO>(data, pos)->Picture; break;
            default: break;
            }
            // The graphic now holds its own copy of the content, so owning types are marked
            // created, as the writer only wrote them when they were.
            g->CellCreated = g->CellCreated || ownsObject(g->CellType);
            cell.graphic = std::move(g);
        }
        staged.push_back(std::move(cell));
    }
    // After the last group only zero bytes may follow, so extra data, such as a record past the
    // count, is rejected.
    if (!onlyZeros(pos))
        damaged(QStringLiteral("Bei Byte %1 beginnt kein Datensatz").arg(pos));
    // Checked only when the block carries a nonzero sum. It is computed over exactly the bytes
    // from the header's end to the end of the last group, so trailing zero padding does not change
    // it.
    if (header->Check != 0 && formCheck(*header, QByteArrayView(data).sliced(recordsStart, pos - recordsStart)) != header->Check)
        damaged(QStringLiteral("Ihre Prüfsumme stimmt nicht"));

    // Now at once.
    if (sourceId)
        *sourceId = header->ID;
    // Example: a block copied at Left 2, Top 5 and pasted at 7, 1 gives dx 5 and dy -4, so the
    // cell from 3,6 goes to 8,2.
    qint64 dx = qint64(target.x()) - header->Left;
    qint64 dy = qint64(target.y()) - header->Top;
    // The block's own size, with its top-left at the target.
    tk::TGridRect placed{target.x(), target.y(), target.x() + header->ColCount - 1, target.y() + header->RowCount - 1};
    if (header->FullGrid) {
        // A whole grid comes back in place. It replaces the grid only when its end is known: a
        // block without the count of its cells (older writers) may be cut right after a record,
        // which nothing in it tells, so such a block sets the cells it holds, clears none and
        // only grows the grid to its size.
        const bool replaces = header->Cells >= 0;
        // Its rows come back as the grid's rows: as before a load, the view (filter, grouping,
        // hidden rows) ends first, so that no record lands on a header row.
        endViewBeforeLoad();
        // Clears every cell's text and frees all cell properties before the block's cells are set.
        if (replaces) {
            for (int r = 0; r < RowCount(); ++r)
                for (int c = 0; c < ColCount(); ++c)
                    SetCells(c, r, QString());
            FreeCellProperties();
        }
        // Example: Left 0, Top 1 with 5 columns and 10 rows give 5 columns and 11 rows when the
        // block replaces the grid. Without a count, an 8 by 20 grid stays 8 by 20.
        const int cols = header->Left + header->ColCount, rows = header->Top + header->RowCount;
        SetColCount(replaces ? cols : std::max(cols, ColCount()));
        SetRowCount(replaces ? rows : std::max(rows, RowCount()));
        for (int i = 0; i < header->ColCount; ++i)
            SetColWidths(header->Left + i, widths[size_t(i)]);
        for (int i = 0; i < header->RowCount; ++i)
            SetRowHeights(header->Top + i, heights[size_t(i)]);
        // The block goes back to its source cells, so no offset applies, and placed is its source
        // rectangle.
        dx = dy = 0;
        placed = tk::TGridRect{header->Left, header->Top, header->Left + header->ColCount - 1,
                               header->Top + header->RowCount - 1};
    }
    // A block placed elsewhere follows the paste's rule for every cell (as the text form does):
    // a group header or summary row and a cell that cannot be edited take nothing, and a range
    // takes one cell's text, in its base, keeping its own shape and look. A whole grid is a load.
    std::vector<QPoint> taken;
    for (TStagedCell& cell : staged) {
        const qint64 c = cell.col + dx, r = cell.row + dy;
        // Cells that land outside the grid after the offset are dropped; the offsets may be
        // negative.
        if (c < 0 || r < 0 || c >= ColCount() || r >= RowCount())
            continue;
        if (!header->FullGrid) {
            // Picks the cell that takes this one, given the cells already taken; a result with
            // negative x takes nothing and is skipped.
            const QPoint to = fieldTarget(int(c), int(r), taken);
            if (to.x() < 0)
                continue;
            taken.push_back(to);
            // When the text goes to another cell than its own, or its own cell is merged, only the
            // text is set, and the copied properties and graphic are dropped.
            if (to != QPoint(int(c), int(r)) || IsMergedCell(int(c), int(r))) {
                SetCells(to.x(), to.y(), cell.text);
                continue;
            }
        }
        SetCells(int(c), int(r), cell.text);
        if (!cell.props)
            continue;
        TCellProperties& props = *GetCellProperties(int(c), int(r));
        // The tree's level is the target row's, not the copied one's.
        const int level = props.NodeLevel;
        cell.props->Props->To(props);
        // A full grid keeps the copied level as well, since its rows come back in place.
        if (!header->FullGrid)
            props.NodeLevel = level;
        if (cell.graphic)
            SetCellGraphic(int(c), int(r), std::move(cell.graphic));
    }
    return placed;
}

// Writes the range into a buffer, copies every format already on the clipboard into a new
// QMimeData, adds the cell form, and hands the whole object to setClipboardMime.
void TZedEzeravIvur::PutCellsOnClipboard(const tk::TGridRect& range)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteCellsToStream(range, buffer);
    // The forms already on the clipboard stay.
    auto* mime = new QMimeData;
    if (const QMimeData* old = clipboardMime())
        for (const QString& format : old->formats())
            mime->setData(format, old->data(format));
    // setData replaces a cell form already copied over from the old data, so only the newest block
    // stays.
    mime->setData(CellFormMime(), buffer.data());
    setClipboardMime(mime);
}

// Returns false without changing anything when there is no clipboard data, the navigation setting
// forbids formatted clipboard use, or the cell form is absent. On success count is set and true
// returned.
bool TZedEzeravIvur::PasteCellForm(int col, int row, int& count)
{
    const QMimeData* mime = clipboardMime();
    if (!mime || !Navigation()->AllowFmtClipboard || !mime->hasFormat(CellFormMime()))
        return false;
    QBuffer buffer;
    buffer.setData(mime->data(CellFormMime()));
    buffer.open(QIODevice::ReadOnly);
    int id = 0;
    tk::TGridRect placed;
    try {
        // The reader's message is replaced by one about the clipboard; Where is kept.
        placed = ReadCellsFromStream(QPoint(col, row), buffer, &id);
    } catch (const EDamagedData& e) {
        // Said as what the user pasted: nothing of it went in.
        throw EDamagedData(
            QStringLiteral("Die Zellen in der Zwischenablage sind beschädigt: %1. Es wurde nichts eingefügt.").arg(e.Where()),
            e.Where());
    }
    // Matching IDs mean the block came from this grid; only then is m_copyOrigin passed on,
    // otherwise -1,-1.
    const bool same = id == ClipboardID();
    CellsPasted(same ? m_copyOrigin : QPoint(-1, -1), placed, m_lastTransferWasCopy);
    CellsChanged(QRect(QPoint(placed.Left, placed.Top), QPoint(placed.Right, placed.Bottom)));
    // The area of the placed rectangle, not the number of records. Example: columns 2..4 and rows
    // 3..7 give 3 * 5 = 15.
    count = (placed.Right - placed.Left + 1) * (placed.Bottom - placed.Top + 1);
    return true;
}

} // namespace grid

#include "ZodUvuzCellForm.moc"
