/*
 * Builds the exception-report dialog and the request dialog, plus the helpers that size, pack and
 * answer the report dialog. Dialog data either goes straight into TSivrelReportDialog, or, for a
 * helper process, is turned into bytes by PackDialogData and read back by UnpackDialogData into a
 * packet that owns the texts and options. RunDialogStep then shows the dialog and returns
 * DialogAnswerCode as an exit code, which ReadDialogAnswer decodes. The report dialog switches
 * between a collapsed size computed by CollapsedLayout and an expanded placement read from the
 * profile ini, and it writes placement and column widths back there. Tab pages are rebuilt on each
 * tab change, and done copies the check boxes into the shared TSivrelDialogData.
 */
#include "excreport/SivrelDialog.h"
#include "excreport/SivrelGui.h"
#include "excreport/SivrelLogFile.h"
#include "excreport/SivrelLook.h"
#include "excreport/SivrelModules.h"
#include "excreport/SivrelOptions.h"
#include "excreport/SivrelConsts.h"
#include "excreport/SivrelStream.h"
#include "excreport/SivrelSupport.h"
#include <QApplication>
#include <QTimer>
#include <QCheckBox>
#include <QDir>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace excreport {

namespace {

// Room left for a window manager's caption and frame around a window without our own look.
constexpr int kWindowManagerFrame = 48;

// Default pixel widths of the six call-stack and six module columns, parsed with toInt in
// ShowPage; column 0 is widened there to fit sixteen hex digits and the icon.
const char* const CallStackDefaults[6] = {"80", "102", "105", "118", "137", "48"};
const char* const ModuleDefaults[6] = {"80", "100", "130", "65", "65", "150"};

// Monospace 8-point font for the text pages and lists: a named face is asked for first, and when
// QFontInfo reports that the resolved font is not fixed-pitch, the system's fixed font replaces
// it.
QFont FixedFont()
{
    QFont font(QStringLiteral("Lucida Console"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(8);
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return font;
}

// Reads a key from the Coordinates section of the profile ini, passing def as the fallback.
QString Profile(const QString& key, const QString& def)
{
    return ReadIniString(SivrelProfileFile(), QStringLiteral("Coordinates"), key, def);
}

// The ini's folder is created before writing, so a first write has a directory to go into.
void SetProfile(const QString& key, const QString& value)
{
    QDir().mkpath(QFileInfo(SivrelProfileFile()).absolutePath());
    WriteIniString(SivrelProfileFile(), QStringLiteral("Coordinates"), key, value);
}

// Integer profile value; text that does not parse after trimming gives def, so " 640 " gives 640
// while "64O" gives def.
int ProfileInt(const QString& key, int def)
{
    bool ok = false;
    const int v = Profile(key, QString::number(def)).trimmed().toInt(&ok);
    return ok ? v : def;
}

// Part after the last '/'; a path with no '/' gives lastIndexOf -1, so mid(0) returns the whole
// path.
QString FileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

// Clamps the shown message to kDialogMessageLimit units plus an ellipsis, stepping back one unit
// when the last kept unit is a high surrogate, so a pair is never split and such a message keeps
// 32767 units.
QString DialogMessageText(const QString& message)
{
    if (message.size() <= kDialogMessageLimit)
        return message;
    qsizetype cut = kDialogMessageLimit;
    if (message.at(cut - 1).isHighSurrogate())
        --cut;
    return message.left(cut) + QChar(0x2026);
}

// Where the clipboard outlives the program the caption is text 18 alone; otherwise a note is
// appended, chosen by whether a helper process was requested.
QString CopyBoxCaption(const TSivrelModuleOptions& options)
{
    if (SivrelClipboardOutlivesProgram())
        return options.GetText(18);
    return options.GetText(18)
           + (SivrelHelperRequested() ? QStringLiteral(" (hier nicht möglich)") : QStringLiteral(" (nur solange das Programm läuft)"));
}

// Estimates the collapsed window within a 640-pixel width. b is twice the frame plus 58 pixels
// around the text. tw tracks the widest line plus 16, capped at room, and a line wider than room
// adds one line height for each extra room-width it spans. Example: FrameWidth 4 gives b 66 and
// room 574; a 1200-wide line adds (1200-574+16)/574+1 = 2 extra heights. The width is at least
// 250, and only text height beyond 39 adds to the fixed 86, frame, caption and extraHeight.
TSivrelCollapsedLayout CollapsedLayout(const QString& message, const TSivrelModuleOptions& options,
                                       const TSivrelDialogMetrics& m, int extraHeight, const QString& copyCaption)
{
    // Lines are split on LF with a trailing CR chopped, so CRLF text measures the same as LF text;
    // a last line holding text 16 and the copy caption is added.
    QStringList lines = message.split(QStringLiteral("\n"));
    for (QString& line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    lines << options.GetText(16) + QStringLiteral("    ") + (copyCaption.isNull() ? options.GetText(18) : copyCaption);
    const int b = 2 * m.FrameWidth + 58;
    const int room = 640 - b;
    int tw = 0, t = 0;
    for (const QString& line : lines) {
        // An empty line is measured as a space so it still counts one line height.
        const QSize e = m.Extent(line.isEmpty() ? QStringLiteral(" ") : line);
        if (e.width() > tw) {
            tw = e.width() + 16;
            if (e.width() + 16 > room) {
                tw = room;
                t += ((e.width() - room + 16) / room + 1) * e.height();
            }
        }
        t += e.height();
    }
    TSivrelCollapsedLayout layout;
    layout.Window = QSize(std::max(tw + b, 250),
                          std::max(t - 39, 0) + 2 * m.FrameHeight + m.CaptionHeight + 86 + extraHeight);
    layout.TextHeight = t;
    return layout;
}

// Kind 4 rows get siPas; other rows pick by their module's type, and a row with no module counts
// as mtUnknown and so gets siDll.
int CallStackIcon(const TSivrelDebugInfo& entry)
{
    if (entry.Kind == 4)
        return siPas;
    const uint8_t type = entry.Module ? entry.Module->ModuleType : uint8_t(mtUnknown);
    return type == mtExecutable ? siVcl : type == mtPackage ? siBpl : siDll;
}

// The suffix is compared upper-cased, so "x.bpl" and "X.BPL" both give siBpl.
int ModuleIcon(const QString& fileName, uint8_t moduleType)
{
    const QString suffix = QFileInfo(fileName).suffix().toUpper();
    if (suffix == QLatin1String("BPL") || suffix == QLatin1String("DPL"))
        return siBpl;
    // Programs here have no ".EXE": the module list knows the executable.
    if (suffix == QLatin1String("EXE") || moduleType == mtExecutable)
        return siVcl;
    return siDll;
}

QString ShortVersion(const QString& version)
{
    const qsizetype first = version.indexOf(u'.');
    const qsizetype second = first < 0 ? -1 : version.indexOf(u'.', first + 1);
    return second < 0 ? version : version.left(second + 1) + u'x';
}

// Rounds bytes/1024 with nearbyint under the current rounding mode: under the default mode 1536
// bytes (1.5) gives "2 Kb" and 2560 bytes (2.5) also gives "2 Kb".
QString SizeInKb(uint64_t bytes)
{
    return QString::number(qulonglong(std::nearbyint(double(bytes) / 1024.0))) + QStringLiteral(" Kb");
}

QString SivrelProfileFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/SivrelLog.ini");
}

// The zero-filled block keeps byte 2047 zero because the name is cut to 2047 UTF-8 bytes; the line
// number goes little-endian at offset 2048.
QByteArray IdeMessage(const QString& unit, int line)
{
    QByteArray block(2052, '\0');
    const QByteArray name = unit.toUtf8().left(2047);
    std::memcpy(block.data(), name.constData(), size_t(name.size()));
    qToLittleEndian<int32_t>(line, block.data() + 2048);
    return block;
}

// Sends the block as one datagram without blocking. It returns false when XDG_RUNTIME_DIR is
// unset, when the path cannot fit sun_path with the terminating zero left by the zero-initialised
// address (hence >=), when no socket can be made, or when the byte count sent differs from the
// block's size.
bool SendIdeMessage(const QString& unit, int line)
{
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/SivrelLog"));
    sockaddr_un to{};
    if (folder.isEmpty() || path.size() >= qsizetype(sizeof to.sun_path))
        return false;
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const QByteArray block = IdeMessage(unit, line);
    const bool sent = ::sendto(fd, block.constData(), size_t(block.size()), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                               sizeof to) == block.size();
    ::close(fd);
    return sent;
}

// Serialises with QDataStream in the order UnpackDialogData reads: options as a byte array, four
// texts, the module table, the call stack, then duplicate flag, report count and the two send
// switches. Missing options write an empty stream, and missing texts write default ones.
QByteArray PackDialogData(const TSivrelDialogData& data)
{
    TSivrelStream options;
    if (data.Options)
        data.Options->SaveToStream(options);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << options.Data();
    const TSivrelReportTexts texts = data.Texts ? *data.Texts : TSivrelReportTexts();
    out << texts.MessageText << texts.HeaderText << texts.CPUText << texts.KeptNote;
    // Modules once; call-stack entries name theirs by index (-1: none).
    std::vector<TSivrelModuleRef> modules = data.Modules;
    // Modules named only by call-stack rows are appended after the listed ones, so the first
    // data.Modules.size() entries stay the Modules page and the rest exist only to be indexed.
    for (const TSivrelDebugInfo& e : data.CallStack)
        if (e.Module && std::find(modules.begin(), modules.end(), e.Module) == modules.end())
            modules.push_back(e.Module);
    // Two counts: the whole table and how many of its entries were listed; the reader rebuilds
    // data.Modules from the second.
    out << quint32(modules.size()) << quint32(data.Modules.size());
    // A null module ref is written as zeros and empty strings, so every record has the same
    // fields.
    for (const TSivrelModuleRef& m : modules)
        out << quint64(m ? m->Handle : 0) << (m ? m->FileName : QString()) << (m ? m->Description : QString())
            << (m ? m->Version : QString()) << quint32(m ? m->FileSize : 0) << quint8(m ? m->ModuleType : 0);
    out << quint32(data.CallStack.size());
    for (const TSivrelDebugInfo& e : data.CallStack) {
        // A row's index is its module's position in the table; for a row without a module the find
        // result is not used and -1 is written.
        const auto at = std::find(modules.begin(), modules.end(), e.Module);
        out << quint8(e.Kind) << qint32(e.Module ? int(at - modules.begin()) : -1) << quint64(e.Address) << e.UnitName
            << e.ClassName << e.ProcedureName << qint32(e.Line);
    }
    out << data.Duplicate << qint32(data.ReportsThisRun) << data.SendSwitch << data.ScreenshotSwitch;
    return bytes;
}

// Reads in PackDialogData's order into packet, whose own Texts and Options the returned Data
// points at, so the packet must outlive any use of packet.Data. It fails when loading options
// throws, when the counts do not read, when listed exceeds count, or when a count exceeds 100000;
// otherwise the result is the stream's final status.
bool UnpackDialogData(const QByteArray& bytes, TSivrelDialogPacket& packet)
{
    QDataStream in(bytes);
    QByteArray optionBytes;
    in >> optionBytes;
    // Options start with an empty name; any exception from LoadFromStream counts as unreadable
    // data.
    packet.Options = std::make_shared<TSivrelModuleOptions>(QString(), false);
    try {
        TSivrelStream options(optionBytes);
        packet.Options->LoadFromStream(options, SivrelDataVersion);
    } catch (...) {
        return false;
    }
    in >> packet.Texts.MessageText >> packet.Texts.HeaderText >> packet.Texts.CPUText >> packet.Texts.KeptNote;
    quint32 count = 0, listed = 0;
    in >> count >> listed;
    if (in.status() != QDataStream::Ok || listed > count || count > 100000)
        return false;
    std::vector<TSivrelModuleRef> modules;
    // Reading stops early once the stream status goes bad, with the count still bounding the loop.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        auto m = std::make_shared<TSivrelModuleInfo>();
        quint64 handle = 0;
        quint32 size = 0;
        quint8 type = 0;
        in >> handle >> m->FileName >> m->Description >> m->Version >> size >> type;
        m->Handle = uintptr_t(handle);
        m->FileSize = size;
        m->ModuleType = type;
        modules.push_back(m);
    }
    in >> count;
    if (in.status() != QDataStream::Ok || count > 100000)
        return false;
    TSivrelDialogData& data = packet.Data;
    data.Modules.assign(modules.begin(), modules.begin() + listed);
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        TSivrelDebugInfo e;
        quint8 kind = 0;
        qint32 module = -1, line = 0;
        quint64 address = 0;
        in >> kind >> module >> address >> e.UnitName >> e.ClassName >> e.ProcedureName >> line;
        e.Kind = kind;
        e.Address = uintptr_t(address);
        e.Line = line;
        // An index outside the table leaves the row without a module instead of failing.
        if (module >= 0 && size_t(module) < modules.size())
            e.Module = modules[size_t(module)];
        data.CallStack.push_back(std::move(e));
    }
    qint32 reports = 1;
    in >> data.Duplicate >> reports >> data.SendSwitch >> data.ScreenshotSwitch;
    data.ReportsThisRun = reports;
    // The data's pointers are set last, to the packet's own members.
    data.Texts = &packet.Texts;
    data.Options = packet.Options.get();
    return in.status() == QDataStream::Ok;
}

// Bit 64 marks an answer, and bits 1, 2, 4 and 8 hold send, screenshot, copy and terminate; send
// plus terminate gives 64|1|8 = 73.
int DialogAnswerCode(const TSivrelDialogData& data)
{
    return 64 | (data.SendSwitch ? 1 : 0) | (data.ScreenshotSwitch ? 2 : 0) | (data.CopySwitch ? 4 : 0) | (data.TerminateChosen ? 8 : 0);
}

// Only codes 64 to 79 pass: masking off the low four bits must leave exactly 64, so the
// unreadable-data code 2 or 0 is rejected and data is left untouched.
bool ReadDialogAnswer(int code, TSivrelDialogData& data)
{
    if ((code & ~15) != 64)
        return false;
    data.SendSwitch = code & 1;
    data.ScreenshotSwitch = code & 2;
    data.CopySwitch = code & 4;
    data.TerminateChosen = code & 8;
    return true;
}

// True when any of the three variables exists, even when it is set to an empty value.
bool SivrelAutoAnswerShowsDialog()
{
    return qEnvironmentVariableIsSet("QLY_SIVREL_AUTOANSWER_MS") || qEnvironmentVariableIsSet("QLY_SIVREL_AUTOANSWER_BUTTON")
           || qEnvironmentVariableIsSet("QLY_SIVREL_AUTOANSWER_COPY");
}

// Assembled in UTF-8; the note follows a '|' only when it is not empty.
QByteArray SivrelDialogLine(const char* lead, const TSivrelReportTexts& texts, const QByteArray& more)
{
    QByteArray line = QByteArray(lead) + ' ' + texts.MessageText.toUtf8() + more;
    if (!texts.KeptNote.isEmpty())
        line += '|' + texts.KeptNote.toUtf8();
    return line + '\n';
}

// The timer is parented to the dialog and fires once exec runs its event loop; an unset or
// unparsable QLY_SIVREL_AUTOANSWER_MS reads as 0, so the answer comes on the first pass. Terminate
// is clicked only when it is visible within the dialog; otherwise control falls through to OK.
int SivrelExecAnswered(TSivrelReportDialog& dialog)
{
    QTimer::singleShot(qEnvironmentVariableIntValue("QLY_SIVREL_AUTOANSWER_MS"), &dialog, [&dialog] {
        if (qEnvironmentVariableIsSet("QLY_SIVREL_AUTOANSWER_COPY"))
            if (auto* copy = dialog.findChild<QCheckBox*>(QStringLiteral("Id5000")))
                copy->setChecked(true);
        if (qgetenv("QLY_SIVREL_AUTOANSWER_BUTTON") == "terminate")
            if (auto* terminate = dialog.findChild<QPushButton*>(QStringLiteral("Id3")); terminate && terminate->isVisibleTo(&dialog)) {
                terminate->click();
                return;
            }
        dialog.findChild<QPushButton*>(QStringLiteral("Id2"))->click();
    });
    return dialog.exec();
}

// Unreadable bytes give 2, which ReadDialogAnswer rejects because bit 64 is missing. In test mode
// the dialog is shown and events are processed before the grab, so the screenshot has a painted
// window, and the stderr line carries the call-stack and listed-module entry counts. Either way
// the switches that done writes into packet.Data become the exit code.
int RunDialogStep(const QByteArray& bytes)
{
    TSivrelDialogPacket packet;
    if (!UnpackDialogData(bytes, packet))
        return 2;
    TSivrelReportDialog dialog(packet.Data);
    if (qEnvironmentVariableIsSet("QLY_SIVREL_AUTOANSWER")) {
        dialog.show();
        QCoreApplication::processEvents();
        const QString shot = qEnvironmentVariable("QLY_SIVREL_AUTOANSWER_SHOT");
        if (!shot.isEmpty())
            dialog.grab().save(shot);
        const QByteArray line = SivrelDialogLine("[dialog from helper]", packet.Texts,
                                                 '|' + QByteArray::number(qulonglong(packet.Data.CallStack.size())) + '|'
                                                     + QByteArray::number(qulonglong(packet.Data.Modules.size())));
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        SivrelExecAnswered(dialog);
    } else {
        QApplication::beep();
        dialog.exec();
    }
    return DialogAnswerCode(packet.Data);
}

// Builds every widget up front, fixes the visibility of the send, screenshot and Terminate
// controls from the options and data, then builds the initial tab page and collapses the dialog.
// m_data is held by reference and written in done, and m_options is *data.Options, so Options must
// be non-null and both must outlive the dialog.
TSivrelReportDialog::TSivrelReportDialog(TSivrelDialogData& data, QWidget* parent)
    : QDialog(parent), m_data(data), m_options(*data.Options)
{
    setProperty("sivrelReporterWindow", true);
    SivrelTakeOnlyFreshKeys(this);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowTitle(m_options.GetText(2));
    m_look = new TSivrelDialogLook(this, m_options.CustomDialogLook());
    const QFont messageFont = QApplication::font("QMessageBox");

    // The message is the exception's text, which may hold anything: shown as it stands, never as
    // markup, and inside an area that scrolls when it is taller than the screen allows.
    m_textArea = new QScrollArea(this);
    m_textArea->setObjectName(QStringLiteral("Id101Area"));
    m_textArea->setFrameShape(QFrame::NoFrame);
    m_textArea->setFocusPolicy(Qt::NoFocus);
    m_textArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textArea->setWidgetResizable(false);
    m_textArea->setAutoFillBackground(false);
    m_textArea->viewport()->setAutoFillBackground(false);
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("Id101"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_text->setWordWrap(true);
    m_text->setFont(messageFont);
    m_textArea->setWidget(m_text);
    // The area would fill the label with its own background; the dialog's shows through instead.
    m_text->setAutoFillBackground(false);
    m_ok = new QPushButton(m_options.GetText(12), this);
    m_ok->setObjectName(QStringLiteral("Id2"));
    m_ok->setDefault(true);
    // Caption is text 14 when the terminate action restarts, text 13 otherwise.
    m_terminate = new QPushButton(m_options.GetText(m_options.TerminateAction() == taRestart ? 14 : 13), this);
    m_terminate->setObjectName(QStringLiteral("Id3"));
    m_details = new QPushButton(this);
    m_details->setObjectName(QStringLiteral("Id4"));
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("Id1000"));
    // Four empty holder pages; ShowPage fills one at a time.
    for (int t : {4, 6, 8, 10})
        m_tabs->addTab(new QWidget, m_options.GetText(t));
    m_send = new QCheckBox(m_options.GetText(16), this);
    m_send->setObjectName(QStringLiteral("Id3000"));
    m_screenshot = new QCheckBox(m_options.GetText(17), this);
    m_screenshot->setObjectName(QStringLiteral("Id4000"));
    m_copy = new QCheckBox(CopyBoxCaption(m_options), this);
    m_copy->setObjectName(QStringLiteral("Id5000"));
    // A helper's program ends after this report: without a keeper nothing can hold the copy.
    m_copy->setEnabled(SivrelClipboardOutlivesProgram() || !SivrelHelperRequested());
    // Right-to-left direction puts the indicator on the right of the caption, the side of the row
    // where Layout places this box.
    m_copy->setLayoutDirection(Qt::RightToLeft);
    for (QWidget* w : std::initializer_list<QWidget*>{m_ok, m_terminate, m_details, m_send, m_screenshot, m_copy})
        w->setFont(messageFont);

    const bool sendMode = m_options.SendMode() != smNone;
    // The send box is hidden for a duplicate report or when no send mode is set; the screenshot
    // box is shown only alongside it and enabled only while it is ticked.
    m_send->setVisible(sendMode && !data.Duplicate);
    m_send->setChecked(data.SendSwitch);
    m_screenshot->setVisible(m_send->isVisibleTo(this) && m_options.AttachScreenshot());
    m_screenshot->setChecked(data.ScreenshotSwitch);
    m_screenshot->setEnabled(sendMode && m_send->isChecked());
    connect(m_send, &QCheckBox::toggled, m_screenshot, &QWidget::setEnabled);
    m_copy->setChecked(false);
    // Two rows of check boxes take 34 pixels below the buttons, one row 20; this value feeds
    // CollapsedLayout, Layout and the stored height.
    m_extraHeight = m_send->isVisibleTo(this) && m_screenshot->isVisibleTo(this) ? 34 : 20;
    // Terminate appears only once this run's reports exceed the threshold; a threshold of 1 shows
    // it from the second report.
    m_terminate->setVisible(m_options.OfferTerminate() && data.ReportsThisRun > m_options.TerminateThreshold());

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_terminate, &QPushButton::clicked, this, [this] {
        m_data.TerminateChosen = true;
        accept();
    });
    connect(m_details, &QPushButton::clicked, this, [this] { SetExpanded(!m_expanded); });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { ShowPage(index); });

    const QFontMetrics fm(messageFont);
    // The lambda holds its own copy of the font metrics; SetMetrics can replace the whole set.
    m_metrics.Extent = [fm](const QString& line) { return QSize(fm.horizontalAdvance(line), fm.lineSpacing()); };
    // Our own frame counts in the window size; the window manager's does not.
    m_metrics.FrameWidth = m_metrics.FrameHeight = m_look->FrameWidth();
    m_metrics.CaptionHeight = m_look->CaptionHeight();

    // InitialTab is capped at 3, the last of the four pages.
    m_tabs->setCurrentIndex(std::min<int>(m_options.InitialTab(), 3));
    ShowPage(m_tabs->currentIndex());
    m_ok->setFocus();
    // Collapsing last sizes and centres the window once metrics and texts are set; m_expanded is
    // still false, so no placement is stored.
    SetExpanded(false);
}

TSivrelReportDialog::~TSivrelReportDialog() = default;

// A collapsed dialog is re-laid out at once; an expanded one uses the new metrics on its next
// collapse.
void TSivrelReportDialog::SetMetrics(const TSivrelDialogMetrics& metrics)
{
    m_metrics = metrics;
    if (!m_expanded)
        SetExpanded(false);
}

// At least 75 pixels, widened to the widest of texts 12 to 15 with '&' markers removed and the
// width of an 'O' added.
int TSivrelReportDialog::ButtonWidth() const
{
    const QFontMetrics fm(m_ok->font());
    int width = 75;
    for (int t : {12, 13, 14, 15})
        width = std::max(width, fm.horizontalAdvance(QString(m_options.GetText(t)).remove(u'&') + u'O'));
    return width;
}

// Leaving the expanded state stores its placement first. Expanding reads size, position and state
// from the profile (defaults 640x385, centred), pulls the window back onto the screen and shows
// the tabs. Collapsing shows the clamped message, takes its size from CollapsedLayout, fixes it
// and centres it. Layout runs in both cases.
void TSivrelReportDialog::SetExpanded(bool expanded)
{
    if (m_expanded && !expanded)
        StorePlacement();
    m_expanded = expanded;
    // Without a screen a 1024x768 area is assumed.
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    if (expanded) {
        m_details->setText(QStringLiteral("<< ") + m_options.GetText(15));
        m_text->setText(WithKeptNote(m_options.GetText(3)));
        const int width = ProfileInt(QStringLiteral("Width"), 640);
        const int height = ProfileInt(QStringLiteral("Height"), 385);
        int left = ProfileInt(QStringLiteral("Left"), (screen.width() - width) / 2);
        // The stored height excludes m_extraHeight, which is added back for the window.
        int top = ProfileInt(QStringLiteral("Top"), (screen.height() - (height + m_extraHeight)) / 2);
        m_state = ProfileInt(QStringLiteral("WindowsState"), 1);
        if (m_state != 3)
            m_state = 1;  // a stored minimised state opens normal
        // On a 768-high screen with height 385, m_extraHeight 20 and a stored top of 500, top
        // becomes 768-385-20 = 363.
        if (top + height > screen.height())
            top = screen.height() - height - m_extraHeight;
        if (left + width > screen.width())
            left = screen.width() - width;
        // Clamping to 0 follows the right and bottom pull-back, so a window larger than the screen
        // keeps its top-left corner on screen.
        left = std::max(left, 0);
        top = std::max(top, 0);
        m_look->SetSizable(true);
        setMinimumSize(250, 150);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_tabs->show();
        setGeometry(left, top, width, height + m_extraHeight);
        // m_placement mirrors the geometry so StorePlacement has it even when no resize or move
        // event arrives; m_remembered records that the profile was read.
        m_placement = QRect(left, top, width, height + m_extraHeight);
        m_remembered = true;
        if (m_state == 3)
            setWindowState(Qt::WindowMaximized);
    } else {
        m_details->setText(m_options.GetText(15) + QStringLiteral(" >>"));
        m_text->setText(WithKeptNote(DialogMessageText(m_data.Texts ? m_data.Texts->MessageText : QString())));
        const TSivrelCollapsedLayout c = CollapsedLayout(m_text->text(), m_options, m_metrics, m_extraHeight, m_copy->text());
        // The window keeps to the screen (a window manager's caption and frame come on top of
        // ours); a message that needs more room scrolls inside its area.
        QSize window = c.Window;
        // Without the custom look, 48 pixels of screen height are kept for the window manager's
        // caption and frame.
        const int room = screen.height() - (m_look->Custom() ? 0 : kWindowManagerFrame);
        int visible = c.TextHeight;
        if (window.height() > room) {
            // The text area shrinks by the overflow but keeps at least three lines: TextHeight
            // 900, window 1000 and room 720 give visible 620 and a 720-high window.
            visible = std::max(c.TextHeight - (window.height() - room), 3 * QFontMetrics(m_text->font()).lineSpacing());
            window.setHeight(window.height() - (c.TextHeight - visible));
        }
        // With the custom look the computed size is the client itself; otherwise the own frame and
        // caption are subtracted.
        const QSize client = m_look->Custom() ? window
                                              : QSize(window.width() - 2 * m_metrics.FrameWidth,
                                                      window.height() - 2 * m_metrics.FrameHeight - m_metrics.CaptionHeight);
        m_look->SetSizable(false);
        setWindowState(Qt::WindowNoState);
        m_tabs->hide();
        setFixedSize(client);
        // The area starts 48 right and 8 down from the client origin, and it is as wide as the
        // window less the b margin of CollapsedLayout.
        m_textArea->setGeometry(QRect(ClientOrigin() + QPoint(48, 8),
                                      QSize(window.width() - (2 * m_metrics.FrameWidth + 58), visible)));
        // m_textHeight keeps the full text height, so FitText sizes the label to it while the area
        // shows only visible rows.
        m_textHeight = c.TextHeight;
        const QPoint centre = screen.center() - QPoint(client.width() / 2, client.height() / 2);
        // Centred, but never above the screen's top edge.
        move(centre.x(), std::max(centre.y(), screen.top()));
    }
    Layout();
}

QString TSivrelReportDialog::WithKeptNote(const QString& text) const
{
    const QString note = m_data.Texts ? m_data.Texts->KeptNote : QString();
    return note.isEmpty() ? text : text + QStringLiteral("\n\n") + note;
}

QPoint TSivrelReportDialog::ClientOrigin() const
{
    return contentsRect().topLeft();
}

// Places widgets in client coordinates from the current size: tabs between the 52-pixel top band
// and the buttons, and one button row m_extraHeight+32 above the bottom with Terminate left, OK
// centred and Details right, with check boxes below it. When expanded, the text area is a fixed
// 42-pixel band; when collapsed, it keeps the geometry SetExpanded gave it.
void TSivrelReportDialog::Layout()
{
    const QRect client = contentsRect();
    const int w = client.width(), h = client.height();
    const int bw = ButtonWidth();
    const auto place = [&client](QWidget* widget, int x, int y, int cx, int cy) {
        widget->setGeometry(x + client.left(), y + client.top(), cx, cy);
    };
    place(m_tabs, 4, 52, w - 8, std::max(h - 90 - m_extraHeight, 0));
    if (m_expanded) {
        place(m_textArea, 48, 8, w - 56, 42);
        m_textHeight = 42;
    }
    FitText();
    // A client 300 high with m_extraHeight 34 puts the buttons at y 234, the send and copy boxes
    // at 268 and the screenshot box at 284.
    const int y = h - m_extraHeight - 32;
    place(m_ok, (w - bw) / 2, y, bw, 25);
    place(m_terminate, 5, y, bw, 25);
    place(m_details, w - bw - 5, y, bw, 25);
    // Box height is the send box's hint clamped to 13 to 16.
    const int boxHeight = std::max(13, std::min(m_send->sizeHint().height(), 16));
    place(m_send, 4, y + 34, (w - 8) / 2, boxHeight);
    // The copy box takes the room the send box leaves (its caption may carry a note).
    const int copyWidth = std::max((w - 8) / 2, w - 8 - (m_send->isVisibleTo(this) ? m_send->sizeHint().width() + 8 : 0));
    place(m_copy, w - copyWidth - 4, y + 34, copyWidth, boxHeight);
    place(m_screenshot, 23, y + 50, w - 23, boxHeight);
}

void TSivrelReportDialog::FitText()
{
    // The label is as tall as its text needs at the area's width, or at the width the scroll
    // bar leaves when that is more than the area shows.
    int width = m_textArea->width();
    int height = std::max(m_textHeight, m_text->heightForWidth(width));
    if (height > m_textArea->height()) {
        // Width never drops below 1, so heightForWidth gets a positive width.
        width = std::max(width - m_textArea->verticalScrollBar()->sizeHint().width(), 1);
        height = std::max(m_textHeight, m_text->heightForWidth(width));
    }
    m_text->resize(width, height);
}

void TSivrelReportDialog::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // The monitor picture is drawn over the base paint, 8 pixels in from the client origin.
    QPainter(this).drawPixmap(ClientOrigin() + QPoint(8, 8), SivrelMaskedMonitor());
}

// Tracks the state as 3 when maximised, 6 when minimised and 1 when normal; only a normal expanded
// window updates the size kept in m_placement, and Layout follows every resize.
void TSivrelReportDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (isMaximized())
        m_state = 3;
    else if (isMinimized())
        m_state = 6;
    else if (m_expanded) {
        m_state = 1;
        m_placement.setSize(size());
    }
    Layout();
}

void TSivrelReportDialog::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    // Position is recorded only while expanded and not maximised, so a maximised window keeps its
    // normal position for the profile.
    if (m_expanded && !isMaximized())
        m_placement.moveTopLeft(pos());
}

// Saves the old list's column widths, deletes the previous page and builds a fresh one in the
// tab's holder. Pages 0 and 3 show the header and CPU texts read-only without wrapping; pages 1
// and 2 list call-stack rows and listed modules with column widths from the profile. An index with
// no tab widget, such as -1, leaves no page.
void TSivrelReportDialog::ShowPage(int index)
{
    StoreColumns();
    // Deleting m_page also deletes m_list, its child, so both pointers are cleared before
    // rebuilding.
    delete m_page;
    m_page = nullptr;
    m_list = nullptr;
    m_pageIndex = index;
    QWidget* holder = m_tabs->widget(index);
    if (!holder)
        return;
    // The holder's layout is made on the first visit and reused afterwards.
    if (!holder->layout())
        new QVBoxLayout(holder);
    m_page = new QWidget(holder);
    holder->layout()->addWidget(m_page);
    auto* layout = new QVBoxLayout(m_page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Page captions use texts 5, 7, 9 and 11, next to tab titles 4, 6, 8 and 10.
    static const int headers[4] = {5, 7, 9, 11};
    auto* caption = new QLabel(m_options.GetText(headers[index]), m_page);
    caption->setObjectName(QStringLiteral("Id102"));
    caption->setFont(QApplication::font("QMessageBox"));
    layout->addWidget(caption);
    if (index == 0 || index == 3) {
        auto* memo = new QPlainTextEdit(m_page);
        memo->setObjectName(QStringLiteral("Id103"));
        memo->setReadOnly(true);
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo->setFont(FixedFont());
        if (m_data.Texts)
            memo->setPlainText(QString(index == 0 ? m_data.Texts->HeaderText : m_data.Texts->CPUText)
                                   .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        layout->addWidget(memo);
        m_page->show();
        return;
    }
    m_list = new QTreeWidget(m_page);
    m_list->setObjectName(QStringLiteral("Id103"));
    m_list->setRootIsDecorated(false);
    m_list->setFont(FixedFont());
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    const bool stack = index == 1;
    QStringList captions;
    // Column captions are texts 47 to 52 for the call stack and 62 to 67 for modules.
    for (int t = stack ? 47 : 62; t < (stack ? 53 : 68); ++t)
        captions << m_options.GetText(t);
    m_list->setHeaderLabels(captions);
    for (int c = 0; c < 6; ++c) {
        const QString key = (stack ? QStringLiteral("Col%1") : QStringLiteral("ColMod%1")).arg(c);
        int def = QString::fromLatin1((stack ? CallStackDefaults : ModuleDefaults)[c]).toInt();
        if (c == 0)  // 80 pixels held eight digits; addresses have sixteen here
            def = std::max(def, QFontMetrics(m_list->font()).horizontalAdvance(QString(16, u'0')) + 12 + 20);  // and the icon
        m_list->setColumnWidth(c, ProfileInt(key, def));
    }
    const auto right = [](QTreeWidgetItem* item, int c) { item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter); };
    if (stack) {
        right(m_list->headerItem(), 5);
        for (const TSivrelDebugInfo& e : m_data.CallStack) {
            // Only kinds 2 to 4 are listed, and kind 3 rows whose module is the executable are
            // skipped.
            if (e.Kind < 2 || e.Kind > 4 || (e.Kind == 3 && e.Module && e.Module->ModuleType == mtExecutable))
                continue;
            auto* item = new QTreeWidgetItem(m_list, {SivrelHexAddress(e.Address), e.Module ? FileNameOf(e.Module->FileName) : QString(),
                                                      e.UnitName, e.ClassName, e.ProcedureName,
                                                      e.Line ? QString::number(e.Line) : QString()});
            item->setIcon(0, SivrelListIcon(CallStackIcon(e)));
            right(item, 5);
        }
        // Activating a row that has a line number sends its unit and line as a datagram; whether
        // it was delivered is ignored.
        connect(m_list, &QTreeWidget::itemActivated, this, [](QTreeWidgetItem* item) {
            if (!item->text(5).isEmpty())
                SendIdeMessage(item->text(2), item->text(5).toInt());
        });
    } else {
        right(m_list->headerItem(), 3);
        right(m_list->headerItem(), 4);
        for (const TSivrelModuleRef& m : m_data.Modules) {
            if (!m)
                continue;
            auto* item = new QTreeWidgetItem(m_list, {SivrelHexAddress(m->Handle), FileNameOf(m->FileName), m->Description,
                                                      ShortVersion(m->Version), SizeInKb(m->FileSize), ModuleFolder(m->FileName)});
            item->setIcon(0, SivrelListIcon(ModuleIcon(m->FileName, m->ModuleType)));
            right(item, 3);
            right(item, 4);
        }
    }
    layout->addWidget(m_list);
    m_page->show();
}

void TSivrelReportDialog::StoreColumns()
{
    // Writes the six widths under the keys of the page the list belongs to; a text page has no
    // list and writes nothing.
    if (!m_list)
        return;
    const bool stack = m_pageIndex == 1;
    for (int c = 0; c < 6; ++c)
        SetProfile((stack ? QStringLiteral("Col%1") : QStringLiteral("ColMod%1")).arg(c), QString::number(m_list->columnWidth(c)));
}

void TSivrelReportDialog::StorePlacement()
{
    // Nothing is stored unless SetExpanded read the profile. Size and position are written only
    // for a normal window, with m_extraHeight taken off the height to match how SetExpanded adds
    // it; the state is written every time, so a maximised window keeps its earlier normal size.
    if (!m_remembered)
        return;
    if (m_state == 1) {
        SetProfile(QStringLiteral("Width"), QString::number(m_placement.width()));
        SetProfile(QStringLiteral("Height"), QString::number(m_placement.height() - m_extraHeight));
        SetProfile(QStringLiteral("Left"), QString::number(m_placement.left()));
        SetProfile(QStringLiteral("Top"), QString::number(m_placement.top()));
    }
    SetProfile(QStringLiteral("WindowsState"), QString::number(m_state));
}

void TSivrelReportDialog::done(int result)
{
    // Every close path, whether OK, Terminate, Escape or the close box, copies the three check
    // boxes into the shared data and saves the columns, plus the placement when expanded.
    m_data.SendSwitch = m_send->isChecked();
    m_data.ScreenshotSwitch = m_screenshot->isChecked();
    m_data.CopySwitch = m_copy->isChecked();
    StoreColumns();
    if (m_expanded)
        StorePlacement();
    QDialog::done(result);
}

// Label, edit and OK button are stacked vertically, and the window is sized for a 480x240 client
// plus the look's frame and caption.
TSivrelRequestDialog::TSivrelRequestDialog(const TSivrelModuleOptions& options, QWidget* parent) : QDialog(parent)
{
    setProperty("sivrelReporterWindow", true);
    SivrelTakeOnlyFreshKeys(this);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowTitle(options.GetText(59));
    auto* look = new TSivrelDialogLook(this, options.CustomDialogLook());
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(options.GetText(60), this);
    label->setObjectName(QStringLiteral("Id100"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(QApplication::font("QMessageBox"));
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("Id101"));
    m_edit->setFont(FixedFont());
    auto* ok = new QPushButton(options.GetText(61), this);
    ok->setObjectName(QStringLiteral("Id2"));
    ok->setFont(label->font());
    layout->addWidget(label);
    layout->addWidget(m_edit);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Our own caption and frame come on top of the client area.
    resize(480 + 2 * look->FrameWidth(), 240 + 2 * look->FrameWidth() + look->CaptionHeight());
}

QString TSivrelRequestDialog::RequestText() const
{
    // Line ends become CRLF before NormalizeRequestText runs.
    return NormalizeRequestText(m_edit->toPlainText().replace(u'\n', QStringLiteral("\r\n")));
}

void TSivrelRequestDialog::done(int result)
{
    // OK, Escape and the close box all take the text.
    QDialog::done(result);
}

} // namespace excreport
