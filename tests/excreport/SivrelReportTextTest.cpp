// The report text and the values of its general section.
#include "excreport/SivrelModules.h"
#include "excreport/SivrelOptions.h"
#include "excreport/SivrelReportText.h"
#include "excreport/SivrelValues.h"
#include <QLocale>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <stdexcept>

using namespace excreport;

namespace {
// Taken while static objects are built, before any test runs. ItemValues compares ProcessStartTime
// against it from both sides.
const std::time_t g_loaded = std::time(nullptr);
}


namespace {

// Fills every header item in item order. Index 0 is 1.1 Start Date, index 8 is 2.5 Message and
// index 22 is 5.4 Language, which is left empty. With all sections on, these values give exactly
// FullHeader below.
TSivrelReportInput SampleInput()
{
    TSivrelReportInput in;
    const char* values[23] = {"Mon, 7 Dec 2026 09:00:00 +0100", "Quillory", "1.2.0.7", "\"-x\"",
                              "Mon, 7 Dec 2026 09:05:00 +0100", "00005555DEADBEEF", "quillory", "std::runtime_error",
                              "Boom.", "QMainWindow", "Quillory", "QLineEdit", "abc",
                              "host", "anna", "7800 Mb", "1200 Mb", "75 Gb", "1.5 Gb",
                              "Debian GNU/Linux 12 (bookworm)", "6.1.0", "#1 SMP", ""};
    for (int i = 0; i < 23; ++i)
        in.Items[size_t(i)] = QString::fromUtf8(values[i]);
    return in;
}

// Each section pads its labels to its longest label, and its dash line is as long as its longest
// row. For example, section 3's widest row "  3.1 Form Class   : QMainWindow" has 32 characters,
// so there are 32 dashes. Every line ends in CR LF, and the last line is item 5.4 with its empty
// value.
const char* const FullHeader =
    "SivrelLog 4.6.7\r\n\r\n"
    "Application:\r\n"
    "------------------------------------------------------\r\n"
    "  1.1 Start Date      : Mon, 7 Dec 2026 09:00:00 +0100\r\n"
    "  1.2 Name/Description: Quillory\r\n"
    "  1.3 Version Number  : 1.2.0.7\r\n"
    "  1.4 Parameters      : \"-x\"\r\n"
    "\r\n"
    "Exception:\r\n"
    "---------------------------------------------\r\n"
    "  2.1 Date   : Mon, 7 Dec 2026 09:05:00 +0100\r\n"
    "  2.2 Address: 00005555DEADBEEF\r\n"
    "  2.3 Module : quillory\r\n"
    "  2.4 Type   : std::runtime_error\r\n"
    "  2.5 Message: Boom.\r\n"
    "\r\n"
    "Active Controls:\r\n"
    "--------------------------------\r\n"
    "  3.1 Form Class   : QMainWindow\r\n"
    "  3.2 Form Text    : Quillory\r\n"
    "  3.3 Control Class: QLineEdit\r\n"
    "  3.4 Control Text : abc\r\n"
    "\r\n"
    "Computer:\r\n"
    "---------------------------\r\n"
    "  4.1 Name        : host\r\n"
    "  4.2 User        : anna\r\n"
    "  4.3 Total Memory: 7800 Mb\r\n"
    "  4.4 Free Memory : 1200 Mb\r\n"
    "  4.5 Total Disk  : 75 Gb\r\n"
    "  4.6 Free Disk   : 1.5 Gb\r\n"
    "\r\n"
    "Operating System:\r\n"
    "----------------------------------------------\r\n"
    "  5.1 Type    : Debian GNU/Linux 12 (bookworm)\r\n"
    "  5.2 Build # : 6.1.0\r\n"
    "  5.3 Update  : #1 SMP\r\n"
    "  5.4 Language: \r\n";

} // namespace

TEST(SivrelReportText, HeaderWithMasksAndHiddenSections)
{
    TSivrelModuleOptions options(QString(), false);
    TSivrelReportInput in = SampleInput();
    // Default options turn every section on, so the result is the whole expected header.
    EXPECT_EQ(BuildReportHeader(in, options).toStdString(), FullHeader);

    // Section 1 alone (mask 0xF); the other sections go with their empty lines.
    options.SetLogSections(0xF);
    // The text ends right after item 1.4's line, with no blank line and no later heading.
    EXPECT_EQ(BuildReportHeader(in, options).toStdString(),
              "SivrelLog 4.6.7\r\n\r\nApplication:\r\n"
              "------------------------------------------------------\r\n"
              "  1.1 Start Date      : Mon, 7 Dec 2026 09:00:00 +0100\r\n"
              "  1.2 Name/Description: Quillory\r\n"
              "  1.3 Version Number  : 1.2.0.7\r\n"
              "  1.4 Parameters      : \"-x\"\r\n");
    // Without item 1.2 the others keep their numbers and align among themselves.
    options.SetLogSections(0xF & ~2u);
    // Clearing bit 1 drops item 1.2. The labels then pad to "Version Number" (14 characters), so
    // the rows and the dash line shrink from 54 to 52 characters.
    EXPECT_EQ(BuildReportHeader(in, options).toStdString(),
              "SivrelLog 4.6.7\r\n\r\nApplication:\r\n"
              "----------------------------------------------------\r\n"
              "  1.1 Start Date    : Mon, 7 Dec 2026 09:00:00 +0100\r\n"
              "  1.3 Version Number: 1.2.0.7\r\n"
              "  1.4 Parameters    : \"-x\"\r\n");

    // Without section 3 (mask or console program) section 4 still numbers from 4.1.
    for (const bool console : {false, true}) {
        // In the first pass the mask clears bits 9 to 12, which the checks show are section 3's
        // four items. In the console pass every bit is set, and HideActiveControls alone removes
        // the section.
        options.SetLogSections(console ? 0xFFFFFFFFu : ~(0xFu << 9));
        in.HideActiveControls = console;
        const QString text = BuildReportHeader(in, options);
        EXPECT_FALSE(text.contains(QStringLiteral("Active Controls"))) << console;
        // Section 2's last row, its blank line and the Computer heading follow each other
        // directly, so nothing of section 3 is left between them.
        EXPECT_TRUE(text.contains(QStringLiteral("  2.5 Message: Boom.\r\n\r\nComputer:\r\n"))) << console;
        EXPECT_TRUE(text.contains(QStringLiteral("  4.1 Name        : host"))) << console;
    }

    // A value with a line break stays on its line.
    in = SampleInput();
    // Index 8 is item 2.5 Message.
    in.Items[8] = QStringLiteral("two\r\nlines");
    options.SetLogSections(0xFFFFFFFFu);
    // CR and LF each become one space, which is why two spaces stand between the words.
    EXPECT_TRUE(BuildReportHeader(in, options).contains(QStringLiteral("  2.5 Message: two  lines\r\n")));
}

TEST(SivrelReportText, CallStackAndModuleTables)
{
    TSivrelModuleOptions options(QString(), false);
    // The dash lines are as long as the rows: the widths and the seven bars.
    const std::string d58(58, '-'), d80(80, '-'), d68(68, '-');
    // With no frames the table is the heading, a dash line, the caption row, a dash line and a
    // closing dash line, with no line break after the last one.
    EXPECT_EQ(BuildCallStackTable({}, options).toStdString(),
              "Call Stack Information:\r\n" + d58 + "\r\n|Address         |Module|Unit|Class|Procedure/Method|Line|\r\n"
                  + d58 + "\r\n" + d58);

    auto module = std::make_shared<TSivrelModuleInfo>();
    module->FileName = QStringLiteral("/usr/bin/quillory");
    module->Handle = 0x5555AAAA0000;
    module->Description = QStringLiteral("Quillory");
    module->Version = QStringLiteral("1.2.0.7");
    module->FileSize = 1234567;
    std::vector<TSivrelDebugInfo> stack(4);
    // Entries are set by position. As the expected rows show, the fourth to seventh fields fill
    // the Unit, Class, Procedure/Method and Line columns, and a null module leaves the Module cell
    // blank.
    stack[0] = {4, module, 0x5555AAAA1234, QStringLiteral("MainForm.cpp"), QStringLiteral("TMainForm"),
                QStringLiteral("EditSmtpServerKeyDown"), 812};
    stack[1] = {1, module, 0x5555AAAA2000, {}, {}, {}, 0};  // module only: left out
    stack[2] = {3, nullptr, 0x7F0000001000, QStringLiteral("QWidget"), {}, QStringLiteral("event"), 0};
    // A frame with only an address and no module, unit or procedure is left out as well, so just
    // two rows remain.
    stack[3] = {0, nullptr, 0x10, {}, {}, {}, 0};
    // A 19-character address caption widens the column; addresses stay 16 digits.
    options.SetText(47, QStringLiteral("Return address here"));
    // The Module cell shows the module file's base name, not its Description. A line number of 0
    // leaves the Line cell blank, padded to the caption's width.
    EXPECT_EQ(BuildCallStackTable(stack, options).toStdString(),
              "Call Stack Information:\r\n" + d80 + "\r\n"
                  "|Return address here|Module  |Unit        |Class    |Procedure/Method     |Line|\r\n" + d80 + "\r\n"
                  "|00005555AAAA1234   |quillory|MainForm.cpp|TMainForm|EditSmtpServerKeyDown|812 |\r\n"
                  "|00007F0000001000   |        |QWidget     |         |event                |    |\r\n" + d80);

    auto root = std::make_shared<TSivrelModuleInfo>();
    root->FileName = QStringLiteral("/init");
    root->Handle = 0x1000;
    // A 20-character handle caption zero-pads the handles to 20 digits.
    options.SetText(62, QStringLiteral("Load base of module."));
    // Name is the file's base name and Path its directory, so "/init" splits into "init" and "/".
    // A module without Description or Version shows blank cells and Size 0.
    EXPECT_EQ(BuildModulesTable({module, root}, options).toStdString(),
              "Modules Information:\r\n" + d68 + "\r\n"
                  "|Load base of module.|Name    |Description|Version|Size   |Path    |\r\n" + d68 + "\r\n"
                  "|000000005555AAAA0000|quillory|Quillory   |1.2.0.7|1234567|/usr/bin|\r\n"
                  "|00000000000000001000|init    |           |       |0      |/       |\r\n" + d68);
}

TEST(SivrelReportText, CpuSection)
{
    TSivrelModuleOptions options(QString(), false);
    TSivrelReportInput in;
    // The dash line is 45 characters: "RAX: " (5) plus 16 digits, three spaces, "RDI: " (5) plus
    // 16 digits.
    const std::string head = "Registers:\r\n" + std::string(45, '-') + "\r\n";
    // Registers that were not recorded say so; they never read "????".
    const std::string unknown = "unbekannt" + std::string(7, ' ');
    // The stack column is 37 wide: an 18-character address prefix, 16 digits and 3 spaces. The
    // memory dashes count 83: 18 for the address, 47 for sixteen hex bytes with spaces between, 2
    // spaces, and 16 characters.
    const std::string caption = "\r\nStack:" + std::string(31, ' ') + "Memory Dump:\r\n" + std::string(34, '-')
                                + "   " + std::string(83, '-') + "\r\n";
    // With a default input nothing can be read, so after the unknown registers only the three
    // caption lines follow.
    EXPECT_EQ(BuildCPUText(in, options).toStdString(),
              head + "RAX: " + unknown + "   RDI: " + unknown + "\r\n" + "RBX: " + unknown + "   RSI: " + unknown
                  + "\r\n" + "RCX: " + unknown + "   RSP: " + unknown + "\r\n" + "RDX: " + unknown + "   RIP: "
                  + unknown + "\r\n" + caption);

    // Over a fixture buffer: the stack words and the memory bytes with their characters.
    alignas(8) static uint8_t memory[256];
    alignas(8) static uint64_t stack[16];
    // Byte i holds i. Stack word i repeats the hex digit i, so row 4 lies at StackPointer + 0x20
    // and reads 4444444444444444.
    for (int i = 0; i < 256; ++i)
        memory[i] = uint8_t(i);
    for (int i = 0; i < 16; ++i)
        stack[i] = 0x1111111111111111ull * uint64_t(i);
    // As the expected rows show, the eight values fill the registers in pairs across each row:
    // RAX, RDI, RBX, RSI, RCX, RSP, RDX, RIP.
    in.Registers = TSivrelRegisters{1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFFFFFFFFFFull};
    in.StackPointer = 0x7FFC00001000;
    in.ExceptionAddress = 0x400000;
    // The reader answers only the two exact requests the builder makes: 16 words (128 bytes) at
    // StackPointer and 256 bytes at ExceptionAddress. Any other read fails.
    in.ReadMemory = [&](uintptr_t a, void* d, size_t n) {
        if (a == 0x7FFC00001000 && n == sizeof stack)
            std::memcpy(d, stack, n);
        else if (a == 0x400000 && n == sizeof memory)
            std::memcpy(d, memory, n);
        else
            return false;
        return true;
    };
    const QStringList lines = BuildCPUText(in, options).split(QStringLiteral("\r\n"));
    // The lines are 2 heading lines, 4 register rows, 3 caption lines (blank, titles, dashes) and
    // 16 dump rows. The split adds one empty element after the final CR LF.
    ASSERT_EQ(lines.size(), 2 + 4 + 3 + 16 + 1);
    EXPECT_EQ(lines[2].toStdString(), "RAX: 0000000000000001   RDI: 0000000000000002");
    EXPECT_EQ(lines[5].toStdString(), "RDX: 0000000000000007   RIP: FFFFFFFFFFFFFFFF");
    // Dump row k pairs stack word k, at an address 8·k higher, with memory row k, at an address
    // 16·k higher.
    EXPECT_EQ(lines[9].toStdString(), "00007FFC00001000: 0000000000000000   0000000000400000: "
                                      "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  ................");
    EXPECT_EQ(lines[13].toStdString(), "00007FFC00001020: 4444444444444444   0000000000400040: "
                                       "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F  @ABCDEFGHIJKLMNO");
    // Bytes outside the printable range, such as 0x00–0x0F and 0xF0–0xFF, show as '.' in the
    // character column.
    EXPECT_EQ(lines[24].toStdString(), "00007FFC00001078: FFFFFFFFFFFFFFFF   00000000004000F0: "
                                       "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF  ................");
    EXPECT_EQ(lines[25], QString());
    // Stack words copied at the fault are shown in place of the stack's present content.
    std::array<uint64_t, 16> copied;
    copied.fill(0xABCDEF);
    // Once StackWords is set, its words fill the stack column, while the addresses still count up
    // from StackPointer.
    in.StackWords = copied;
    EXPECT_EQ(BuildCPUText(in, options).split(QStringLiteral("\r\n"))[13].left(36).toStdString(),
              "00007FFC00001020: 0000000000ABCDEF  ");
    // Memory that cannot be read: nothing after the dashes.
    in.ExceptionAddress = 0x10;
    EXPECT_TRUE(BuildCPUText(in, options).endsWith(QString(83, u'-') + QStringLiteral("\r\n")));
}

TEST(SivrelReportText, WholeReportAndRequestSection)
{
    TSivrelModuleOptions options(QString(), false);
    TSivrelReportInput in = SampleInput();
    TSivrelReportTexts texts;
    // Builds the report and fills the texts structure, which the following checks take apart piece
    // by piece.
    const QString report = BuildStackReport(in, options, texts);
    EXPECT_EQ(texts.HeaderText.toStdString(), FullHeader);
    // The report is the header, a blank line, the call-stack table, an empty line, the modules
    // table, an empty line, then the CPU text. An input without frames or modules gives the empty
    // tables.
    EXPECT_EQ(report, texts.HeaderText + QStringLiteral("\r\n") + BuildCallStackTable({}, options)
                          + QStringLiteral("\r\n\r\n") + BuildModulesTable({}, options) + QStringLiteral("\r\n\r\n")
                          + texts.CPUText);
    EXPECT_EQ(texts.MailText, report);
    // The intro is text 3 followed by an empty line.
    EXPECT_EQ(texts.IntroText, options.GetText(3) + QStringLiteral("\r\n\r\n"));
    // These fields copy header items 2.2 to 2.5 (indexes 5 to 8) of the input.
    EXPECT_EQ(texts.DupAddress, QStringLiteral("00005555DEADBEEF"));
    EXPECT_EQ(texts.DupModule, QStringLiteral("quillory"));
    EXPECT_EQ(texts.DupType, QStringLiteral("std::runtime_error"));
    EXPECT_EQ(texts.DupMessage, QStringLiteral("Boom."));

    // The section appended to the report: a blank line, the heading, 40 dashes and the request
    // text, with no line break after it.
    const QString section = QStringLiteral("\r\nRequest:\r\n") + QString(40, u'-') + QStringLiteral("\r\nI clicked.");
    struct Case {
        uint8_t flags;
        bool duplicate;
        const char* request;
        bool appended;
    } cases[] = {{2, false, "I clicked.", true}, {0, false, "I clicked.", false}, {2, true, "I clicked.", false},
                 {2, false, "", false}};
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so one case's append cannot leak into the next.
        TSivrelReportTexts t = texts;
        t.RequestText = QString::fromUtf8(c.request);
        options.SetLogFlags(c.flags);
        AppendRequestSection(t, options, c.duplicate);
        EXPECT_EQ(t.ReportText, c.appended ? report + section : report) << int(c.flags) << c.duplicate;
        // The mail text always follows the report text, whether the section was appended or not.
        EXPECT_EQ(t.MailText, t.ReportText);
    }
}

TEST(SivrelValues, DatesUnderSeveralZonesAndLocales)
{
    // Kept so that TZ can be put back, or unset again, after the test.
    const QByteArray saved = qgetenv("TZ");
    const std::time_t winter = 1796950923; // 2026-12-11 01:02:03 UTC, a Friday
    struct {
        const char* zone;
        const char* text;
    } cases[] = {{"Europe/Berlin", "Fri, 11 Dec 2026 02:02:03 +0100"},
                 {"America/New_York", "Thu, 10 Dec 2026 20:02:03 -0500"},
                 {"UTC", "Fri, 11 Dec 2026 01:02:03 +0000"},
                 {"Asia/Kolkata", "Fri, 11 Dec 2026 06:32:03 +0530"}};
    // Even under German locales the day and month names stay English and the format stays fixed,
    // as every expected string shows.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    for (const auto& c : cases) {
        qputenv("TZ", c.zone);
        // tzset makes the C library read the new TZ. The offset is printed as sign, hours and
        // minutes, so a half-hour zone gives +0530.
        tzset();
        EXPECT_EQ(ReportDate(winter).toStdString(), c.text) << c.zone;
    }
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
    // A null array means TZ was not set at all, which differs from set but empty.
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
}

TEST(SivrelValues, ItemValues)
{
    struct Case {
        std::exception_ptr error;
        const char* type;
        const char* message;
    };
    // A null pointer gives both fallback texts. A message gets a period unless it already ends
    // with one ("Boom" becomes "Boom.", "Done." stays), and an empty message stays empty. A thrown
    // int still gives its type name but the fallback message.
    const Case cases[] = {
        {nullptr, "Unknown exception type.", "Unknown error message."},
        {std::make_exception_ptr(std::runtime_error("Boom")), "std::runtime_error", "Boom."},
        {std::make_exception_ptr(std::runtime_error("Done.")), "std::runtime_error", "Done."},
        {std::make_exception_ptr(std::runtime_error("")), "std::runtime_error", ""},
        {std::make_exception_ptr(ESivrelError(QStringLiteral("Line\r\nbreak"))), "excreport::ESivrelError",
         "Line\r\nbreak."},
        {std::make_exception_ptr(42), "int", "Unknown error message."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExceptionTypeText(c.error).toStdString(), c.type);
        EXPECT_EQ(ExceptionMessageText(c.error).toStdString(), c.message);
    }
    // The item is blanked; the dialog's text keeps the line break.
    EXPECT_EQ(Blanked(QStringLiteral("Line\r\nbreak.\t")), QStringLiteral("Line  break. "));
    EXPECT_EQ(DialogBlanked(QStringLiteral("Line\r\nbreak.\t")), QStringLiteral("Line\r\nbreak. "));

    // 80530636800 is 75·2^30, which prints with no decimal. 1610612736 is 1.5·2^30, which prints
    // one decimal with the separator passed in.
    EXPECT_EQ(FormatGb(80530636800ull, u'.'), QStringLiteral("75 Gb"));
    EXPECT_EQ(FormatGb(1610612736ull, u'.'), QStringLiteral("1.5 Gb"));
    EXPECT_EQ(FormatGb(1610612736ull, u','), QStringLiteral("1,5 Gb"));
    // Both halves round to 2, so halves go to the even whole number.
    EXPECT_EQ(FormatMb(3u * 1048576u / 2u), QStringLiteral("2 Mb")); // 1.5 → 2
    EXPECT_EQ(FormatMb(5u * 1048576u / 2u), QStringLiteral("2 Mb")); // 2.5 → 2
    // Each argument is wrapped in double quotes and the results are joined by one space. An empty
    // list gives an empty string.
    EXPECT_EQ(QuotedArguments({QStringLiteral("a b"), QStringLiteral("-x")}), QStringLiteral("\"a b\" \"-x\""));
    EXPECT_EQ(QuotedArguments({}), QString());

    // Address 0 lies nowhere: the item is empty and the module is the main program.
    TSivrelValueSources sources;
    // A default sources object gives address 0, so item 5 is empty and item 6 falls back to the
    // program's own name.
    const auto values = GatherReportValues(sources);
    EXPECT_EQ(values[5], QString());
    EXPECT_EQ(values[6], QStringLiteral("test_excreport"));
    // Code of the program gives its name; the kernel's system-call page "[vdso]"; memory of no
    // module (the heap) and unmapped memory "unbekannt".
    auto heap = std::make_unique<char[]>(1 << 20);
    const struct {
        uintptr_t address;
        const char* module;
    } modules[] = {
        {reinterpret_cast<uintptr_t>(&GatherReportValues), "test_excreport"},
        {uintptr_t(getauxval(AT_SYSINFO_EHDR)) + 0x100, "[vdso]"},
        {reinterpret_cast<uintptr_t>(heap.get()), "unbekannt"},
        {0x10, "unbekannt"},
    };
    for (const auto& m : modules)
        EXPECT_EQ(ModuleNameOfAddress(m.address), QString::fromLatin1(m.module)) << m.module;
    // Items 15 and 17 are total memory and total disk. Items 19 and 20 are the operating system's
    // type and build.
    EXPECT_TRUE(values[15].endsWith(QStringLiteral(" Mb")));
    EXPECT_TRUE(values[17].endsWith(QStringLiteral(" Gb")));
    EXPECT_FALSE(values[19].isEmpty());
    EXPECT_FALSE(values[20].isEmpty());
    // The process started before this test program's static objects were made (a whole run of
    // the tests may take minutes).
    EXPECT_LE(std::difftime(ProcessStartTime(), g_loaded), 1.0);
    EXPECT_LE(std::difftime(g_loaded, ProcessStartTime()), 60.0);
}
