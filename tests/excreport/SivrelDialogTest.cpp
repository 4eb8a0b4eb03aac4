// The report dialog and the request dialog, offscreen.
#include "excreport/SivrelDialog.h"
#include "excreport/SivrelLook.h"
#include "excreport/SivrelModules.h"
#include "excreport/SivrelOptions.h"
#include "excreport/SivrelSmtpDialog.h"
#include "excreport/SivrelSupport.h"
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace excreport;

namespace {

// QApplication keeps references to argc and argv for its whole lifetime, so these live at
// namespace scope and outlive the application object that App() creates.
int g_argc = 1;
char g_name[] = "test";
char* g_argv[] = {g_name, nullptr};

QApplication& App()
{
    // The static is set once, on the first call. If the process already has a QApplication it is
    // reused; otherwise one is created and never deleted, so every test shares the same
    // application. qobject_cast yields null both when there is no instance and when the instance
    // is only a QCoreApplication.
    static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())
                                   ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                   : new QApplication(g_argc, g_argv);
    return *app;
}

template <typename T>
T* Child(QWidget* parent, const char* id)
{
    // findChild searches all descendants by object name, not only direct children. A missing
    // widget records a non-fatal failure that names the id, and the pointer is still returned to
    // the caller.
    T* w = parent->findChild<T*>(QString::fromLatin1(id));
    EXPECT_TRUE(w) << id;
    return w;
}

void Shot(QWidget& w, const QString& name)
{
    // Screenshots to look at, when QLY_EXC_SHOTS names a folder.
    const QString folder = qEnvironmentVariable("QLY_EXC_SHOTS");
    // Without the variable nothing is written, so an ordinary run leaves no files behind.
    if (folder.isEmpty())
        return;
    // mkpath also creates missing parent folders. grab() renders the widget as it currently
    // stands, into <folder>/<name>.png.
    QDir().mkpath(folder);
    w.grab().save(folder + u'/' + name + QStringLiteral(".png"));
}

// What the label shows is its text itself, drawn as a plain-text label draws it: no heading,
// picture or link made of markup.
void ExpectDrawnAsPlainText(QLabel* label)
{
    // The twin label copies everything that affects drawing: wrap, alignment, font, palette, text
    // and size. Only the text format is forced to plain. If the real label interpreted a heading,
    // picture or link, its pixels or its wrapped height would differ from the twin's.
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(label->wordWrap());
    plain.setAlignment(label->alignment());
    plain.setFont(label->font());
    plain.setPalette(label->palette());
    plain.setText(label->text());
    plain.resize(label->size());
    // Both images start from white and are rendered with DrawChildren only, without
    // DrawWindowBackground. Any difference between them therefore comes from what the label paints
    // itself.
    const auto draw = [](QWidget* w) {
        QImage image(w->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    EXPECT_EQ(draw(label), draw(&plain)) << label->objectName().toStdString();
    // Comparing heightForWidth as well makes sure the layout reserves the height that plain text
    // would need, not the height of a rendered heading.
    EXPECT_EQ(label->heightForWidth(label->width()), plain.heightForWidth(label->width()));
}

// data holds raw pointers to texts and options, which are members of this same object. A Fixture
// must therefore outlive every dialog built from it, and must not be copied or moved.
struct Fixture {
    TSivrelModuleOptions options{QString(), false};
    TSivrelReportTexts texts;
    TSivrelDialogData data;
    Fixture()
    {
        // Widgets can only be created once the application exists.
        App();
        // The texts use \r\n line ends; the details test checks that they are shown with \n.
        texts.MessageText = QStringLiteral("Access violation at address 00005555DEADBEEF.\r\nRead of address 0000000000000000.");
        texts.HeaderText = QStringLiteral("SivrelLog 4.6.7\r\n\r\nApplication:\r\n---\r\n  1.1 Start Date: now\r\n");
        texts.CPUText = QStringLiteral("Registers:\r\n");
        data.Texts = &texts;
        data.Options = &options;
        // Only the library module goes into Modules. The executable is reachable only through the
        // call stack, which the packing test relies on.
        auto m = std::make_shared<TSivrelModuleInfo>();
        m->FileName = QStringLiteral("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6");
        m->Version = QStringLiteral("5.1.2600.2180");
        m->FileSize = 1234567;
        m->Handle = 0x7F0000000000;
        m->ModuleType = mtLibrary;
        data.Modules = {m};
        auto exe = std::make_shared<TSivrelModuleInfo>();
        exe->FileName = QStringLiteral("/usr/bin/quillory");
        exe->ModuleType = mtExecutable;
        // There are three entries: two share the executable and one uses the library module m. The
        // first is the only one with a file, class and line (812), and the details and packing
        // tests read those fields from it.
        data.CallStack = {{4, exe, 0x5555AAAA1234, QStringLiteral("MainForm.cpp"), QStringLiteral("TMainForm"),
                           QStringLiteral("EditSmtpServerKeyDown"), 812},
                          {3, exe, 0x5555AAAA2000, QStringLiteral("TMainForm"), {}, QStringLiteral("hidden"), 0},
                          {3, m, 0x7F0000001000, QStringLiteral("QWidget"), {}, QStringLiteral("event"), 0}};
    }
};

} // namespace

TEST(SivrelDialog, CollapsedSizeFromTheMetrics)
{
    TSivrelModuleOptions options(QString(), false);
    TSivrelDialogMetrics m;
    // Every line is 6 pixels per character wide and 13 pixels high; the frame is 4 on each side
    // and the caption 18 high.
    m.Extent = [](const QString& line) { return QSize(6 * int(line.size()), 13); };
    m.FrameWidth = m.FrameHeight = 4;
    m.CaptionHeight = 18;
    const TSivrelCollapsedLayout small = CollapsedLayout(QStringLiteral("Boom."), options, m, 20);
    // "Boom." is only 30 pixels wide, yet the window is 370 wide, so the width here comes from
    // something other than the text.
    EXPECT_EQ(small.Window.width(), 370);
    // A one-line message still gets 26, that is two 13-pixel lines.
    EXPECT_EQ(small.TextHeight, 26);
    // The last argument (20 here, 34 below) is the extra height that the check-box rows add. 8 is
    // the frame on top and bottom, and 18 is the caption.
    EXPECT_EQ(small.Window.height(), 0 + 8 + 18 + 86 + 20);
    const TSivrelCollapsedLayout wide = CollapsedLayout(QString(200, u'x'), options, m, 34);
    // 200 characters at 6 pixels each would be 1200, but the window stops at 640. The text wraps
    // to four lines, 52 pixels, and the first term of the height grows by 52 − 39 = 13.
    EXPECT_EQ(wide.Window.width(), 640);
    EXPECT_EQ(wide.TextHeight, 26 + 2 * 13);
    EXPECT_EQ(wide.Window.height(), 52 - 39 + 8 + 18 + 86 + 34);
    // A one-word message with short captions still gives 250 pixels.
    options.SetText(16, QStringLiteral("S"));
    options.SetText(18, QStringLiteral("C"));
    EXPECT_EQ(CollapsedLayout(QStringLiteral("x"), options, m, 20).Window.width(), 250);

    // Only the first two parts are kept and the rest becomes "x"; a version with two parts passes
    // through unchanged.
    EXPECT_EQ(ShortVersion(QStringLiteral("5.1.2600.2180")), QStringLiteral("5.1.x"));
    EXPECT_EQ(ShortVersion(QStringLiteral("6.4")), QStringLiteral("6.4"));
    // 1234567 / 1024 = 1205.6, shown as 1206, so the size is rounded rather than cut off.
    EXPECT_EQ(SizeInKb(1234567), QStringLiteral("1206 Kb"));
}

TEST(SivrelDialog, CheckBoxesAndButtons)
{
    Fixture f;
    {
        TSivrelReportDialog dialog(f.data);
        dialog.show();
        // With the default options the send and screenshot boxes are hidden, and only the copy box
        // shows. That gives an extra height of 20, against 34 when the send and screenshot boxes
        // show as well.
        EXPECT_FALSE(Child<QCheckBox>(&dialog, "Id3000")->isVisible());
        EXPECT_FALSE(Child<QCheckBox>(&dialog, "Id4000")->isVisible());
        EXPECT_TRUE(Child<QCheckBox>(&dialog, "Id5000")->isVisible());
        EXPECT_EQ(dialog.ExtraHeight(), 20);
        EXPECT_EQ(Child<QPushButton>(&dialog, "Id2")->text(), QStringLiteral("&OK"));
        EXPECT_EQ(Child<QPushButton>(&dialog, "Id4")->text(), QStringLiteral("&Details >>"));
        EXPECT_EQ(Child<QLabel>(&dialog, "Id101")->text(), f.texts.MessageText);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Error."));
        Shot(dialog, QStringLiteral("collapsed-none"));
    }
    // The send box needs a send mode and the screenshot box needs the screenshot option. The two
    // switches set the starting ticks.
    f.options.SetSendMode(smSmtpDirect);
    f.options.SetAttachScreenshot(true);
    f.data.SendSwitch = true;
    f.data.ScreenshotSwitch = true;
    {
        TSivrelReportDialog dialog(f.data);
        dialog.show();
        auto* send = Child<QCheckBox>(&dialog, "Id3000");
        auto* shot = Child<QCheckBox>(&dialog, "Id4000");
        EXPECT_TRUE(send->isVisible());
        EXPECT_TRUE(shot->isVisible());
        EXPECT_EQ(dialog.ExtraHeight(), 34);
        Shot(dialog, QStringLiteral("collapsed-send"));
        // The screenshot box depends on the send box: unticking send disables it, and ticking send
        // enables it again.
        send->setChecked(false);
        EXPECT_FALSE(shot->isEnabled());
        send->setChecked(true);
        EXPECT_TRUE(shot->isEnabled());
        Child<QCheckBox>(&dialog, "Id5000")->setChecked(true);
        shot->setChecked(false);
        // accept() writes the ticks back into f.data: send stays on, screenshot goes off and copy
        // goes on.
        dialog.accept();
        EXPECT_TRUE(f.data.SendSwitch);
        EXPECT_FALSE(f.data.ScreenshotSwitch);
        EXPECT_TRUE(f.data.CopySwitch);
    }
    // A duplicate hides the send box.
    f.data.Duplicate = true;
    {
        TSivrelReportDialog dialog(f.data);
        dialog.show();
        EXPECT_FALSE(Child<QCheckBox>(&dialog, "Id3000")->isVisible());
        EXPECT_EQ(dialog.ExtraHeight(), 20);
    }
    // Button 3 from the fourth report of a run.
    f.data.Duplicate = false;
    f.options.SetOfferTerminate(true);
    f.options.SetTerminateThreshold(3);
    // With a threshold of 3, the button is hidden on the third report and shown on the fourth. Its
    // caption follows the terminate action even while it is hidden.
    for (const auto& [reports, action, shown, text] :
         {std::tuple{3, taTerminate, false, "&Terminate"}, std::tuple{4, taTerminate, true, "&Terminate"},
          std::tuple{4, taRestart, true, "&Restart"}}) {
        f.data.ReportsThisRun = reports;
        f.options.SetTerminateAction(action);
        // This is reset on every pass so that a true value can only come from this pass's click.
        f.data.TerminateChosen = false;
        TSivrelReportDialog dialog(f.data);
        dialog.show();
        auto* button = Child<QPushButton>(&dialog, "Id3");
        EXPECT_EQ(button->isVisible(), shown) << reports;
        EXPECT_EQ(button->text().toStdString(), text);
        if (shown) {
            button->click();
            EXPECT_TRUE(f.data.TerminateChosen);
        }
    }
}

// The copy box tells, before it is ticked, when a copy cannot outlive the program: without an X
// display only the running program holds it, and in a helper (its program ends after the
// report) it cannot be made at all.
TEST(SivrelDialog, TheCopyBoxSaysWhenACopyDiesWithTheProgram)
{
    Fixture f;
    // qgetenv gives a null array when the variable is unset, which is not the same as set but
    // empty. The test uses this at the end to restore the variable exactly.
    const QByteArray display = qgetenv("DISPLAY");
    const struct {
        bool display, helper;
        const char* caption;
        bool enabled;
    } cases[] = {
        {true, false, "&Copy to Clipboard", true},
        {true, true, "&Copy to Clipboard", true},
        {false, false, "&Copy to Clipboard (nur solange das Programm läuft)", true},
        {false, true, "&Copy to Clipboard (hier nicht möglich)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        if (c.display)
            qputenv("DISPLAY", ":1234");
        else
            qunsetenv("DISPLAY");
        // The helper variable is removed right after the dialog is built, yet the caption still
        // reflects it. The dialog therefore reads it while it is being constructed, and later
        // cases and tests do not see it.
        if (c.helper)
            qputenv("QLY_SIVREL_HELPER", "dialog");
        TSivrelReportDialog dialog(f.data);
        qunsetenv("QLY_SIVREL_HELPER");
        const QCheckBox* copy = Child<QCheckBox>(&dialog, "Id5000");
        EXPECT_EQ(copy->text().toStdString(), c.caption);
        EXPECT_EQ(copy->isEnabled(), c.enabled);
        // The collapsed dialog shows the whole caption.
        EXPECT_GE(copy->width(), copy->sizeHint().width());
    }
    // This restores DISPLAY as it was before the test, so other tests see the same environment.
    if (display.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", display);
}

TEST(SivrelDialog, DetailsPagesAndProfile)
{
    Fixture f;
    {
        TSivrelReportDialog dialog(f.data);
        dialog.show();
        // The click expands the dialog. The expected size of 640 by 385 + 20 includes the extra
        // height of the single copy-box row.
        Child<QPushButton>(&dialog, "Id4")->click();
        EXPECT_TRUE(dialog.Expanded());
        EXPECT_EQ(Child<QPushButton>(&dialog, "Id4")->text(), QStringLiteral("<< &Details"));
        EXPECT_EQ(dialog.size(), QSize(640, 385 + 20));
        auto* tabs = Child<QTabWidget>(&dialog, "Id1000");
        EXPECT_EQ(tabs->tabText(0), QStringLiteral("General"));
        // The General page and the list pages each hold a widget named Id103. findChild tells them
        // apart by type: QPlainTextEdit here, QTreeWidget on the other pages.
        EXPECT_EQ(tabs->findChild<QPlainTextEdit*>(QStringLiteral("Id103"))->toPlainText(),
                  QString(f.texts.HeaderText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        Shot(dialog, QStringLiteral("expanded-general"));
        tabs->setCurrentIndex(1);
        auto* stack = tabs->findChild<QTreeWidget*>(QStringLiteral("Id103"));
        ASSERT_TRUE(stack);
        // The fixture has three call-stack entries but only two rows are listed.
        ASSERT_EQ(stack->topLevelItemCount(), 2) << "an export of the program itself is not listed";
        EXPECT_EQ(stack->topLevelItem(0)->text(4), QStringLiteral("EditSmtpServerKeyDown"));
        EXPECT_EQ(stack->topLevelItem(0)->text(5), QStringLiteral("812"));
        // The column width is set so that accept() stores it in the profile as Col4.
        stack->setColumnWidth(4, 222);
        Shot(dialog, QStringLiteral("expanded-stack"));
        tabs->setCurrentIndex(2);
        auto* modules = tabs->findChild<QTreeWidget*>(QStringLiteral("Id103"));
        ASSERT_TRUE(modules);
        ASSERT_EQ(modules->topLevelItemCount(), 1);
        EXPECT_EQ(modules->topLevelItem(0)->text(3), QStringLiteral("5.1.x"));
        EXPECT_EQ(modules->topLevelItem(0)->text(4), QStringLiteral("1206 Kb"));
        // The last column shows the folder of the module file without the file name.
        EXPECT_EQ(modules->topLevelItem(0)->text(5), QStringLiteral("/usr/lib/x86_64-linux-gnu"));
        Shot(dialog, QStringLiteral("expanded-modules"));
        dialog.setGeometry(30, 40, 700, 450);
        dialog.accept();
    }
    // The profile is a real file, shared with other runs and tests that use the same
    // SivrelProfileFile().
    const QString ini = SivrelProfileFile();
    EXPECT_EQ(ReadIniString(ini, "Coordinates", "Width", ""), QStringLiteral("700"));
    // The window was set to 450 high but the stored height is 430: 450 minus the 20 of extra
    // height. When it is read back, 20 is added again, which gives the 700 × 450 below.
    EXPECT_EQ(ReadIniString(ini, "Coordinates", "Height", ""), QStringLiteral("430"));
    EXPECT_EQ(ReadIniString(ini, "Coordinates", "WindowsState", ""), QStringLiteral("1"));
    EXPECT_EQ(ReadIniString(ini, "Coordinates", "Col4", ""), QStringLiteral("222"));
    // Read back; a stored minimised state opens normal, a top below the screen is pulled up.
    WriteIniString(ini, "Coordinates", "WindowsState", "6");
    {
        TSivrelReportDialog dialog(f.data);
        dialog.show();
        dialog.SetExpanded(true);
        EXPECT_EQ(dialog.size(), QSize(700, 450));
        EXPECT_FALSE(dialog.isMinimized());
        auto* tabs = Child<QTabWidget>(&dialog, "Id1000");
        tabs->setCurrentIndex(1);
        EXPECT_EQ(tabs->findChild<QTreeWidget*>(QStringLiteral("Id103"))->columnWidth(4), 222);
    }
    // A top far below any screen and a negative left are both stored, so that opening the dialog
    // must correct them.
    WriteIniString(ini, "Coordinates", "Top", "100000");
    WriteIniString(ini, "Coordinates", "Left", "-50");
    {
        // Without show(), SetExpanded alone places the window from the profile.
        TSivrelReportDialog dialog(f.data);
        dialog.SetExpanded(true);
        const QRect screen = dialog.screen()->availableGeometry();
        // The stored 430 plus the 20 of extra height is moved up so that the bottom meets the
        // bottom of the available area. The negative left becomes 0.
        EXPECT_EQ(dialog.geometry().top(), screen.height() - 430 - 20);
        EXPECT_EQ(dialog.geometry().left(), 0);
    }
}

TEST(SivrelDialog, CaptionGradientBands)
{
    // Each band is the previous colour times 0.96 and 2 pixels shorter at top and bottom.
    const auto active = CaptionBands(QRect(4, 4, 300, 18), true);
    // The heights run 18, 14, 10: each band starts 2 pixels lower and ends 2 pixels higher than
    // the one before.
    ASSERT_EQ(active.size(), 3u);
    EXPECT_EQ(active[0].first, QRect(4, 4, 300, 18));
    // 125, 148, 186 times 0.96 gives 120, 142.08 and 178.56, which become 120, 142 and 179, so
    // each channel is rounded to the nearest value.
    EXPECT_EQ(active[0].second, QColor(125, 148, 186));
    EXPECT_EQ(active[1].first, QRect(4, 6, 300, 14));
    EXPECT_EQ(active[1].second, QColor(120, 142, 179));
    EXPECT_EQ(active[2].first, QRect(4, 8, 300, 10));
    EXPECT_EQ(active[2].second, QColor(115, 136, 172));
    // A 24-pixel caption gives four bands (24, 20, 16, 12) and starts from grey when the window is
    // inactive.
    const auto inactive = CaptionBands(QRect(0, 0, 10, 24), false);
    ASSERT_EQ(inactive.size(), 4u);
    EXPECT_EQ(inactive[0].second, QColor(145, 145, 145));
    EXPECT_TRUE(CaptionBands(QRect(0, 0, 10, 4), true).empty()) << "a caption under 5 pixels has no band";
}

TEST(SivrelDialog, ListIcons)
{
    App();
    auto exe = std::make_shared<TSivrelModuleInfo>();
    exe->ModuleType = mtExecutable;
    auto package = std::make_shared<TSivrelModuleInfo>();
    package->ModuleType = mtPackage;
    auto library = std::make_shared<TSivrelModuleInfo>();
    library->ModuleType = mtLibrary;
    // Kind 4 gives the same icon whatever the module. For kinds 2 and 3 the module type decides,
    // and an entry without a module falls back to the library icon.
    for (const auto& [kind, module, icon] :
         {std::tuple{uint8_t(4), exe, int(siPas)}, std::tuple{uint8_t(4), library, int(siPas)}, std::tuple{uint8_t(3), exe, int(siVcl)},
          std::tuple{uint8_t(2), package, int(siBpl)}, std::tuple{uint8_t(3), library, int(siDll)},
          std::tuple{uint8_t(2), TSivrelModuleRef(), int(siDll)}}) {
        TSivrelDebugInfo e;
        e.Kind = kind;
        e.Module = module;
        EXPECT_EQ(CallStackIcon(e), icon) << int(kind);
    }
    // For these names the file extension decides, in any letter case, even where the type says
    // otherwise: .bpl and .DPL give siBpl, and .Exe gives siVcl although it is typed as a library.
    for (const auto& [name, type, icon] :
         {std::tuple{"/opt/x/rtl.bpl", mtLibrary, int(siBpl)}, std::tuple{"C:\\x\\DESIGN.DPL", mtUnknown, int(siBpl)},
          std::tuple{"/opt/x/Tool.Exe", mtLibrary, int(siVcl)}, std::tuple{"/usr/bin/quillory", mtExecutable, int(siVcl)},
          std::tuple{"/usr/lib/libQt6Core.so.6", mtLibrary, int(siDll)}})
        EXPECT_EQ(ModuleIcon(QString::fromLatin1(name), uint8_t(type)), icon) << name;
    // Four different 16 x 16 drawings, none of them empty.
    QList<QImage> images;
    // Each of the four icons must be 16 × 16, must differ from the ones before it, and must have
    // more than 60 of its 256 pixels fully opaque.
    for (int i = 0; i < 4; ++i) {
        const QImage image = SivrelListIcon(i).toImage();
        EXPECT_EQ(image.size(), QSize(16, 16));
        EXPECT_FALSE(images.contains(image)) << i;
        int opaque = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                opaque += qAlpha(image.pixel(x, y)) == 255;
        EXPECT_GT(opaque, 60) << i;
        images << image;
    }
    const QImage monitor = SivrelMonitorPicture().toImage();
    EXPECT_EQ(monitor.size(), QSize(32, 32));
    // In the masked monitor the colour of the bottom-left pixel becomes transparent. The top-right
    // corner has that colour too, while the middle of the screen stays opaque.
    const QImage masked = SivrelMaskedMonitor().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(masked.pixel(0, 31)), 0) << "the bottom-left colour is left out";
    EXPECT_EQ(qAlpha(masked.pixel(31, 0)), 0);
    EXPECT_EQ(qAlpha(masked.pixel(16, 12)), 255);
}

TEST(SivrelDialog, CustomLookAndNativeLook)
{
    Fixture f;
    // With the custom look: no decorations from the window manager; the dialog paints the frame,
    // the caption gradient and the monitor, and its controls sit inside the frame.
    {
        TSivrelReportDialog dialog(f.data);
        dialog.show();
        // The custom look removes the window manager's decorations, so the dialog paints its own
        // frame.
        EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
        const QImage image = dialog.grab().toImage();
        const bool active = dialog.isActiveWindow();
        // The left margin is the frame width. The top margin is the frame plus the caption, so the
        // caption height is derived from it.
        const QMargins m = dialog.contentsMargins();
        ASSERT_EQ(m.left(), 4);
        const int caption = m.top() - 4;
        ASSERT_GE(caption, 17);
        // The expected window comes from the same layout function fed with real QMessageBox font
        // metrics, the measured caption height, an extra height of 20 and the copy-box caption.
        // Size and layout therefore cannot drift apart.
        EXPECT_EQ(dialog.size(), CollapsedLayout(f.texts.MessageText, f.options, [&] {
                                     TSivrelDialogMetrics metrics;
                                     const QFontMetrics fm(QApplication::font("QMessageBox"));
                                     metrics.Extent = [fm](const QString& l) { return QSize(fm.horizontalAdvance(l), fm.lineSpacing()); };
                                     metrics.CaptionHeight = caption;
                                     return metrics;
                                 }(), 20, CopyBoxCaption(f.options)).Window);
        // The outer pixel and the pixel two further in are both frame. Their colours depend on
        // whether the window is active.
        EXPECT_EQ(QColor(image.pixel(0, 0)), active ? QColor(64, 64, 64) : QColor(48, 48, 48));
        EXPECT_EQ(QColor(image.pixel(2, 2)), active ? QColor(128, 128, 128) : QColor(96, 96, 96));
        EXPECT_EQ(QColor(image.pixel(2, image.height() - 3)), active ? QColor(128, 128, 128) : QColor(96, 96, 96));
        // The bands span the width inside both frames, starting below the top frame at y 4.
        const auto bands = CaptionBands(QRect(4, 4, dialog.width() - 8, caption), active);
        const int right = dialog.width() - 6;  // clear of the caption text
        EXPECT_EQ(QColor(image.pixel(right, 4)), bands.front().second);
        EXPECT_EQ(QColor(image.pixel(right, bands.back().first.center().y())), bands.back().second);
        // The monitor 8 pixels into the client area; its key colour shows the background.
        const QPoint origin(4 + 8, 4 + caption + 8);
        // The monitor starts 8 pixels into the client area. Its pixel at 5,5 is the dark screen
        // colour, and its masked bottom-left corner lets the dialog background show through.
        EXPECT_EQ(QColor(image.pixel(origin + QPoint(5, 5))), QColor(0, 0, 96));
        EXPECT_EQ(QColor(image.pixel(origin + QPoint(0, 31))), QColor(212, 208, 200));
        // The message starts 48 pixels into the client area: the 32-pixel monitor starts at 8, and
        // the text begins 8 pixels past it.
        EXPECT_EQ(Child<QLabel>(&dialog, "Id101")->mapTo(&dialog, QPoint()), QPoint(4 + 48, 4 + caption + 8));
        Shot(dialog, QStringLiteral("custom-collapsed"));
        dialog.SetExpanded(true);
        const QRect tabs = Child<QTabWidget>(&dialog, "Id1000")->geometry();
        // When expanded, the tabs sit 4 pixels inside the frame and 52 below the top of the client
        // area.
        EXPECT_EQ(tabs.topLeft(), QPoint(4 + 4, 4 + caption + 52));
        // right() is inclusive, hence the −1 after subtracting the frame and the 4-pixel gap.
        EXPECT_EQ(tabs.right(), dialog.width() - 4 - 4 - 1);
        Child<QTabWidget>(&dialog, "Id1000")->setCurrentIndex(1);
        Shot(dialog, QStringLiteral("custom-expanded"));
        dialog.reject();
    }
    // Without it: the window manager's frame; the monitor at 8,8 of the window.
    f.options.SetCustomDialogLook(false);
    {
        TSivrelReportDialog dialog(f.data);
        dialog.show();
        // The native look keeps the window manager's frame and adds no margins, so the monitor
        // sits at 8,8 of the window itself.
        EXPECT_FALSE(dialog.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(dialog.contentsMargins(), QMargins());
        const QImage image = dialog.grab().toImage();
        // With no painted frame, the corner pixel is plain window background.
        EXPECT_EQ(QColor(image.pixel(0, 0)), dialog.palette().color(QPalette::Window));
        EXPECT_EQ(QColor(image.pixel(8 + 5, 8 + 5)), QColor(0, 0, 96));
        EXPECT_EQ(Child<QLabel>(&dialog, "Id101")->mapTo(&dialog, QPoint()), QPoint(48, 8));
        Shot(dialog, QStringLiteral("native-collapsed"));
        dialog.SetExpanded(true);
        Child<QTabWidget>(&dialog, "Id1000")->setCurrentIndex(2);
        Shot(dialog, QStringLiteral("native-expanded"));
        dialog.reject();
    }
    // The request dialog takes the same look.
    f.options.SetCustomDialogLook(true);
    // The request dialog reads the custom-look option from the same options object.
    TSivrelRequestDialog request(f.options);
    request.show();
    EXPECT_TRUE(request.windowFlags() & Qt::FramelessWindowHint);
    // Its first label must start below the painted caption.
    EXPECT_GE(Child<QLabel>(&request, "Id100")->geometry().top(), request.contentsMargins().top());
    Shot(request, QStringLiteral("custom-request"));
}

TEST(SivrelDialog, MessageIsTextAndTheWindowKeepsToTheScreen)
{
    Fixture f;
    // This message would show a heading, a picture and a link if the label interpreted markup.
    const QString html = QStringLiteral("<h1>Alles in Ordnung</h1><img src=\"/usr/share/pixmaps/debian-logo.png\">"
                                        "<a href=\"https://example.org/\">Hier klicken</a>");
    QString big;
    // Lines are added until the text holds at least 1 << 20 characters, far more than any screen
    // can show.
    for (int n = 1; big.size() < (1 << 20); ++n)
        big += QStringLiteral("Zeile %1: <b>kein Fettdruck</b>, ein langer Text, der im Fenster umbrochen wird.\r\n").arg(n);
    big += QStringLiteral("Letzte Zeile.");
    struct Case {
        const char* name;
        // message is a reference to html or big, and the checks below tell the cases apart by
        // comparing addresses.
        const QString& message;
        bool custom;
    };
    for (const Case& c : {Case{"html-custom", html, true}, Case{"html-native", html, false}, Case{"big-custom", big, true},
                          Case{"big-native", big, false}}) {
        SCOPED_TRACE(c.name);
        f.options.SetCustomDialogLook(c.custom);
        f.texts.MessageText = c.message;
        TSivrelReportDialog dialog(f.data);
        dialog.show();
        // Events are processed so that layouts and scroll bars settle before anything is measured.
        QCoreApplication::processEvents();
        auto* label = Child<QLabel>(&dialog, "Id101");
        auto* area = Child<QScrollArea>(&dialog, "Id101Area");
        ASSERT_TRUE(label && area);
        // A long message is cut for the window only (the log and the details keep it whole).
        EXPECT_EQ(label->text(), &c.message == &big ? c.message.left(kDialogMessageLimit) + QChar(0x2026) : c.message);
        const QRect screen = dialog.screen()->availableGeometry();
        // Even the huge text must not push the window frame past the available area of the screen.
        EXPECT_TRUE(screen.contains(dialog.frameGeometry())) << dialog.frameGeometry().height();
        for (const char* id : {"Id2", "Id4"}) {
            auto* button = Child<QPushButton>(&dialog, id);
            EXPECT_TRUE(button->isVisible());
            EXPECT_TRUE(dialog.rect().contains(QRect(button->mapTo(&dialog, QPoint()), button->size()))) << id;
        }
        // The area never covers the buttons.
        EXPECT_LT(area->geometry().bottom(), Child<QPushButton>(&dialog, "Id2")->geometry().top());
        // All of the text can be reached: the label is as tall as its text at its width, and the
        // scroll bar takes it to the last line.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        QScrollBar* bar = area->verticalScrollBar();
        // Only the long message needs a vertical scroll bar.
        EXPECT_EQ(bar->isVisible(), &c.message == &big);
        bar->setValue(bar->maximum());
        // At the bottom of the scroll range, the label's lower edge meets the viewport's lower
        // edge, so the last line is reachable and nothing lies below it.
        EXPECT_EQ(label->mapTo(area->viewport(), QPoint(0, label->height())).y(), area->viewport()->height());
        if (&c.message == &html)
            ExpectDrawnAsPlainText(label);
        bar->setValue(0);
        Shot(dialog, QStringLiteral("message-") + QString::fromLatin1(c.name));
        // OK answers with a click.
        QTest::mouseClick(Child<QPushButton>(&dialog, "Id2"), Qt::LeftButton);
        // A real mouse click on OK hides the dialog and leaves the Accepted result.
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST(SivrelDialog, DataForTheHelperProcess)
{
    Fixture f;
    f.options.SetText(2, QStringLiteral("Fehler."));
    f.options.SetCustomDialogLook(false);
    f.options.SetSendMode(smSmtpDirect);
    f.data.ReportsThisRun = 5;
    f.data.SendSwitch = true;
    TSivrelDialogPacket packet;
    // The packet owns what it unpacks, and d below is a reference into it, so the packet must stay
    // alive while d is read.
    ASSERT_TRUE(UnpackDialogData(PackDialogData(f.data), packet));
    const TSivrelDialogData& d = packet.Data;
    EXPECT_EQ(d.Texts->MessageText, f.texts.MessageText);
    EXPECT_EQ(d.Texts->HeaderText, f.texts.HeaderText);
    EXPECT_EQ(d.Options->GetText(2), QStringLiteral("Fehler."));
    EXPECT_FALSE(d.Options->CustomDialogLook());
    EXPECT_EQ(d.Options->SendMode(), smSmtpDirect);
    EXPECT_EQ(d.ReportsThisRun, 5);
    EXPECT_TRUE(d.SendSwitch);
    EXPECT_FALSE(d.ScreenshotSwitch);
    // The executable is not in the module list but the call stack still knows it; entries share modules.
    ASSERT_EQ(d.Modules.size(), 1u);
    EXPECT_EQ(d.Modules[0]->Version, QStringLiteral("5.1.2600.2180"));
    EXPECT_EQ(d.Modules[0]->Handle, uintptr_t(0x7F0000000000));
    ASSERT_EQ(d.CallStack.size(), 3u);
    EXPECT_EQ(d.CallStack[0].Module->FileName, QStringLiteral("/usr/bin/quillory"));
    EXPECT_EQ(d.CallStack[0].Module->ModuleType, mtExecutable);
    // Shared modules stay shared after unpacking: both executable entries get the same object, and
    // the library entry gets the object in Modules.
    EXPECT_EQ(d.CallStack[0].Module, d.CallStack[1].Module);
    EXPECT_EQ(d.CallStack[2].Module, d.Modules[0]);
    EXPECT_EQ(d.CallStack[0].Line, 812);
    EXPECT_EQ(d.CallStack[0].Address, uintptr_t(0x5555AAAA1234));
    EXPECT_EQ(d.CallStack[0].ProcedureName, QStringLiteral("EditSmtpServerKeyDown"));
    const QByteArray bytes = PackDialogData(f.data);
    // Dropping the last three bytes must make unpacking fail.
    EXPECT_FALSE(UnpackDialogData(bytes.left(bytes.size() - 3), packet)) << "a cut packet";

    // The answer travels as the exit code; other codes are no answer.
    for (int bits = 0; bits < 16; ++bits) {
        // The four switches take bits 0 to 3 of the code, and bit 6 (64) marks a real answer, so
        // valid codes run from 64 to 79.
        TSivrelDialogData in, out;
        in.SendSwitch = bits & 1;
        in.ScreenshotSwitch = bits & 2;
        in.CopySwitch = bits & 4;
        in.TerminateChosen = bits & 8;
        ASSERT_TRUE(ReadDialogAnswer(DialogAnswerCode(in), out));
        EXPECT_EQ(DialogAnswerCode(out), 64 | bits);
    }
    // Codes just outside that range (63, 80), other small codes, negatives and 128 all count as no
    // answer.
    TSivrelDialogData none;
    for (int code : {-1, 0, 1, 2, 63, 80, 128})
        EXPECT_FALSE(ReadDialogAnswer(code, none)) << code;
}

TEST(SivrelDialog, RequestDialogAndIdeMessage)
{
    App();
    TSivrelModuleOptions options(QString(), false);
    TSivrelRequestDialog request(options);
    request.show();
    EXPECT_EQ(request.windowTitle(), QStringLiteral("Request"));
    {
        TSivrelModuleOptions marked(QString(), false);
        // A prompt with markup in it must be drawn as plain text.
        marked.SetText(60, QStringLiteral("<h1>Schritte</h1> <img src=\"/usr/share/pixmaps/debian-logo.png\">"));
        TSivrelRequestDialog other(marked);
        other.show();
        ExpectDrawnAsPlainText(Child<QLabel>(&other, "Id100"));
    }
    EXPECT_EQ(Child<QLabel>(&request, "Id100")->text(), QStringLiteral("Please describe the steps to reproduce the error:"));
    // The result drops the leading blank line and the trailing spaces and line break, turns the
    // four line breaks between the two lines into one empty line, and uses \r\n.
    Child<QPlainTextEdit>(&request, "Id101")->setPlainText(QStringLiteral("  \nOpened the list.\n\n\n\nClicked.  \n"));
    Shot(request, QStringLiteral("request"));
    request.reject();
    // The text can still be read after reject().
    EXPECT_EQ(request.RequestText(), QStringLiteral("Opened the list.\r\n\r\nClicked."));

    // The datagram for a development environment: exactly 2052 bytes.
    QTemporaryDir runtime;
    const QString folder = runtime.path();
    // Pointing XDG_RUNTIME_DIR at a temporary folder puts the socket path at <folder>/SivrelLog,
    // away from any real listener.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    // Before anything is bound there, sending must report failure.
    EXPECT_FALSE(SendIdeMessage(QStringLiteral("MainForm.cpp"), 812)) << "nobody listens";
    // bind fails if the path already exists, so any file left at that path is removed first.
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/SivrelLog"));
    ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    // The path is copied without its terminator. The zero-initialized address supplies the
    // terminator, as long as the path is shorter than sun_path.
    std::memcpy(at.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_TRUE(SendIdeMessage(QStringLiteral("MainForm.cpp"), 812));
    char buffer[4096];
    // MSG_DONTWAIT makes a missing datagram fail the check instead of blocking the test.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // The layout is a 2048-byte, zero-padded file-name field followed by the line as a
    // little-endian 16-bit value. 812 is 0x032C, giving 44 then 3, and the last two bytes are
    // checked only through the comparison with IdeMessage.
    ASSERT_EQ(n, 2052);
    EXPECT_STREQ(buffer, "MainForm.cpp");
    EXPECT_EQ(uint8_t(buffer[2048]), 812 & 0xFF);
    EXPECT_EQ(uint8_t(buffer[2049]), 812 >> 8);
    EXPECT_EQ(QByteArray(buffer, 2052), IdeMessage(QStringLiteral("MainForm.cpp"), 812));
    ::close(fd);
    ::unlink(path.constData());
}

TEST(SivrelDialog, SmtpProgressWindowFollowsQueuedCalls)
{
    App();
    TSivrelModuleOptions options(QString(), false);
    // The dialog has no parent. The QPointer becomes null once the dialog is deleted, which the
    // end of the test relies on.
    QPointer<TSivrelSmtpProgressDialog> dialog = new TSivrelSmtpProgressDialog(options);
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("SMTP."));
    // The Post functions are called from a second thread. After join(), the updates are only
    // queued until processEvents runs them on the GUI thread.
    std::thread sender([&] {
        PostSmtpProgressText(dialog, QStringLiteral("Message 1/2: Connecting with SMTP server..."));
        PostSmtpProgressPercent(dialog, 40);
    });
    sender.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(Child<QLabel>(dialog, "Id100")->text(), QStringLiteral("Message 1/2: Connecting with SMTP server..."));
    EXPECT_EQ(Child<QProgressBar>(dialog, "Id101")->value(), 40);
    // A text with markup in it is shown as it stands.
    PostSmtpProgressText(dialog, QStringLiteral("<h1>Message</h1> 2/2: <a href=\"x\">Sending</a>"));
    QCoreApplication::processEvents();
    ExpectDrawnAsPlainText(Child<QLabel>(dialog, "Id100"));
    Shot(*dialog, QStringLiteral("smtp-progress"));
    // The close is posted like the other calls. Deferred deletions are flushed before and after
    // processEvents runs it, so any deleteLater made along the way takes effect, and the dialog is
    // gone by the final check.
    PostSmtpProgressClose(dialog);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}
