// The build step end to end: probe programs built with qly_reporter_data carry a data block whose
// debug block names the file, class, routine and line of return addresses inside their routines.
#include "excreport/SivrelDataBlock.h"
#include "excreport/SivrelDebugBlock.h"
#include "excreport/SivrelOptions.h"
#include "excreport/SivrelOptionsText.h"
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <optional>
#include <cstring>
#include <elf.h>

using namespace excreport;

namespace {

// Line numbers of the "// MARK:<name>" comments of the probe's sources.
std::map<QString, int> Marks()
{
    std::map<QString, int> marks;
    for (const char* file : {"ReporterProbe.cpp", "ReporterProbeHeader.h"}) {
        QFile f(QStringLiteral(QLY_PROBE_SOURCE_DIR "/") + file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            const auto m = QRegularExpression("// MARK:(\\w+)").match(lines[i]);
            if (m.hasMatch())
                marks[m.captured(1)] = i + 1;
        }
    }
    return marks;
}

// What the probe prints: routine tag -> return address relative to its load base.
std::map<QString, uint64_t> ReturnAddresses(const QString& program)
{
    QProcess p;
    p.start(program, {});
    EXPECT_TRUE(p.waitForFinished(10000));
    std::map<QString, uint64_t> out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        out[line.section(' ', 0, 0)] = line.section(' ', 1, 1).toULongLong(nullptr, 16);
    return out;
}

struct Expected {
    const char* tag;
    const char* unit;
    const char* cls;
    const char* routine;
};

const Expected kRoutines[] = {
    {"free", "ReporterProbe.cpp", "", "FreeFunction"},
    {"method", "ReporterProbe.cpp", "Widget", "Method"},
    {"lambda", "ReporterProbe.cpp", "", "operator()"},
    {"inlined", "ReporterProbe.cpp", "", "InlinedHelper"},
    {"header", "ReporterProbeHeader.h", "", "HeaderFunction"},
    {"template", "ReporterProbe.cpp", "", "Make"},
    {"hidden", "ReporterProbe.cpp", "Hidden", "Run"},
    {"local", "ReporterProbe.cpp", "Kept", "~Kept"},
    {"through1", "ReporterProbe.cpp", "", "CallsThrough"},
    {"through2", "ReporterProbe.cpp", "", "CallsThrough"},
    {"through3", "ReporterProbe.cpp", "", "CallsThrough"},
};

void CheckProgram(const QString& program, const QString& carrier)
{
    const auto marks = Marks();
    const auto addresses = ReturnAddresses(program);
    ASSERT_EQ(addresses.size(), std::size(kRoutines)) << program.toStdString();
    TSivrelModuleOptions options("", false);
    TSivrelDataInfo info;
    ASSERT_TRUE(SivrelLoadDataBlock(carrier, options, info)) << carrier.toStdString();
    ASSERT_TRUE(info.DebugInfo.has_value());
    EXPECT_EQ(info.DataVersion, 467);
    EXPECT_EQ(options.EmailSubject(), "Probe report");
    EXPECT_EQ(options.GetText(3), "Fehler im Probeprogramm.\r\nBitte melden.");
    EXPECT_EQ(options.SendMode(), smSmtpRelay);
    EXPECT_EQ(options.CustomMessages(), QStringList{"Probe message"});
    for (const Expected& e : kRoutines) {
        SCOPED_TRACE(std::string(e.tag) + " in " + carrier.toStdString());
        const uint64_t ret = addresses.at(e.tag);
        TSivrelLineInfo line;
        // The byte before the return address lies in the call instruction.
        ASSERT_EQ(SivrelFindLine(*info.DebugInfo, info.DataVersion, ret - 1 - SivrelCodeOffsetBase, line),
                  TSivrelLookup::Found);
        EXPECT_EQ(line.UnitName.toStdString(), e.unit);
        EXPECT_EQ(line.ClassName.toStdString(), e.cls);
        EXPECT_EQ(line.ProcedureName.toStdString(), e.routine);
        EXPECT_EQ(line.Line, marks.at(e.tag));
    }
    // The name table lists the routines with their qualified names.
    EXPECT_TRUE(SivrelFindName(*info.DebugInfo, info.DataVersion, "Widget.Method").has_value());
    EXPECT_TRUE(SivrelFindName(*info.DebugInfo, info.DataVersion, "FreeFunction").has_value());
}

} // namespace

TEST(SivrelTool, DebugBuildOfTheProbe)
{
    CheckProgram(QLY_PROBE, QLY_PROBE);
}

TEST(SivrelTool, OptimisedBuildAndItsStrippedCopy)
{
    CheckProgram(QLY_PROBE_O2, QLY_PROBE_O2);
    CheckProgram(QLY_PROBE_O2, QLY_PROBE_O2 ".stripped");
}

TEST(SivrelTool, OptionsTextRejectsUnknownNamesAndBadValues)
{
    const struct {
        const char* text;
        bool ok;
        const char* error;
    } cases[] = {
        {"EmailSubject=x\n# comment\n\nSmtpPort=587\r\n", true, ""},
        {"NoSuchOption=1", false, "line 1: unknown option NoSuchOption"},
        {"SaveLog=1\nText71=x", false, "line 2: unknown option Text71"},
        {"SaveLog=2", false, "line 1: bad value for SaveLog: 2"},
        {"SmtpPort=70000", false, "line 1: bad value for SmtpPort: 70000"},
        {"CustomMessage=no colon", false, "line 1: bad value for CustomMessage: no colon"},
        {"EmailSubject", false, "line 1: unknown option EmailSubject"},
    };
    for (const auto& c : cases) {
        TSivrelModuleOptions o("", false);
        QString error;
        EXPECT_EQ(SivrelOptionsFromText(c.text, o, &error), c.ok) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    TSivrelModuleOptions o("", false);
    ASSERT_TRUE(SivrelOptionsFromText("EmailBody=a\\nb\\\\n\nLogSections=0x10\nMaxLogReports=0", o, nullptr));
    EXPECT_EQ(o.EmailBody(), "a\r\nb\\n");
    EXPECT_EQ(o.LogSections(), 0x10u);
    EXPECT_EQ(o.MaxLogReports(), 1);

    // The tool fails the build on such a file.
    QProcess tool;
    tool.start(QStringLiteral(QLY_SLDATA), {"--program", QLY_PROBE, "--options", QLY_PROBE_SOURCE_DIR "/../SivrelToolTest.cpp",
                                            "--output", "/dev/null"});
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_NE(tool.exitCode(), 0);
    EXPECT_TRUE(tool.readAllStandardError().contains("unknown option")) ;
}

namespace {

// A call site of the program's own code: the call instruction's address (a return address - 1),
// and the names of the routine it lies in: several when the compiler folded routines of the same
// code into one (identical code folding; "dragEnterEvent" and "dragMoveEvent" of one body).
struct CallSite {
    uint64_t address;
    QStringList routines;
};

// The file offset of a loaded address, from the program headers.
std::optional<uint64_t> FileOffset(const QByteArray& elf, uint64_t address)
{
    if (elf.size() < qsizetype(sizeof(Elf64_Ehdr)))
        return std::nullopt;
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.constData(), sizeof eh);
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        const uint64_t at = eh.e_phoff + uint64_t(i) * eh.e_phentsize;
        if (at + sizeof ph > uint64_t(elf.size()))
            return std::nullopt;
        std::memcpy(&ph, elf.constData() + at, sizeof ph);
        if (ph.p_type == PT_LOAD && address >= ph.p_vaddr && address < ph.p_vaddr + ph.p_filesz)
            return address - ph.p_vaddr + ph.p_offset;
    }
    return std::nullopt;
}

// Direct calls (E8 rel32 landing on a function's first byte) inside the program's own functions:
// those of its namespaces, not the standard library's. Each address once.
std::vector<CallSite> OwnCallSites(const QString& program)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {"-C", "-S", "--defined-only", program});
    EXPECT_TRUE(nm.waitForFinished(60000));
    struct Function {
        uint64_t size = 0;
        QStringList names;
    };
    std::map<uint64_t, Function> own; // by start
    std::set<uint64_t> starts;
    static const QRegularExpression ownName(QStringLiteral("^(?!std::|__gnu_cxx::|__cxxabiv1::)([a-z][a-z0-9_]*|\\(anonymous namespace\\))::"));
    for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u' ');
        if (f.size() < 4 || !QStringLiteral("tTwW").contains(f[2]))
            continue;
        const uint64_t start = f[0].toULongLong(nullptr, 16);
        starts.insert(start);
        const QString name = line.section(u' ', 3);
        if (ownName.match(name).hasMatch() && !name.contains(QStringLiteral("[clone"))) {
            Function& fn = own[start];
            fn.size = std::max<uint64_t>(fn.size, f[1].toULongLong(nullptr, 16));
            fn.names << name;
        }
    }
    QFile file(program);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray elf = file.readAll();
    std::vector<CallSite> sites;
    for (const auto& [start, fn] : own) {
        const auto offset = FileOffset(elf, start);
        if (!offset || *offset + fn.size > uint64_t(elf.size()))
            continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(elf.constData() + *offset);
        for (uint64_t i = 0; i + 5 <= fn.size; ++i) {
            if (bytes[i] != 0xE8)
                continue;
            int32_t rel;
            std::memcpy(&rel, bytes + i + 1, 4);
            if (starts.count(start + i + 5 + int64_t(rel))) {
                sites.push_back({start + i + 4, fn.names});
                i += 4;
            }
        }
    }
    return sites;
}

// An addr2line's answer for each address: its chain of locations, innermost first.
struct Location {
    QString function, file;
    int line = 0;
    bool library = false; // in a header of the system's libraries
};
std::vector<std::vector<Location>> Addr2line(const QString& tool, const QString& program, const std::vector<uint64_t>& addresses)
{
    QStringList args{"-a", "-f", "-i", "-C", "-e", program};
    for (uint64_t a : addresses)
        args << QStringLiteral("0x%1").arg(a, 0, 16);
    QProcess p;
    p.start(tool, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << tool.toStdString();
    std::vector<std::vector<Location>> answers;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QStringLiteral("0x"))) {
            answers.emplace_back();
            continue;
        }
        if (answers.empty() || i + 1 >= lines.size())
            break;
        Location l;
        l.function = lines[i];
        const QString where = lines[++i].section(u' ', 0, 0);
        l.library = where.startsWith(QStringLiteral("/usr/"));
        l.file = where.section(u':', 0, -2).section(u'/', -1);
        l.line = where.section(u':', -1).toInt();
        answers.back().push_back(l);
    }
    return answers;
}

// A name without template arguments: "QList<int>.append<int&>" -> "QList.append".
QString WithoutTemplates(const QString& name)
{
    QString plain;
    int depth = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool op = plain.endsWith(QStringLiteral("operator"));
        if (c == u'<' && !op)
            ++depth;
        else if (c == u'>' && depth > 0 && !op)
            --depth;
        else if (depth == 0)
            plain += c;
    }
    return plain;
}

// The components of an addr2line name, without arguments, template arguments and a template's
// return type: "long& QList<long>::emplaceBack<long&>(long&)" -> QList, emplaceBack. A local class
// or a lambda follows the routine it is defined in, so "ns::F(int)::'lambda'(int)::operator()(int)
// const" (llvm-addr2line) and "ns::F(int)::{lambda(int)#1}::operator()(int) const" (GNU) give
// ns, F, <the closure>, operator(); "ns::F()::Kept::~Kept()" gives ns, F, Kept, ~Kept.
QStringList NameParts(QString function)
{
    function.replace(QStringLiteral("(anonymous namespace)"), QStringLiteral("{anonymous}"));
    // The C++ ABI tag of a routine returning std::string: "GetTextStr[abi:cxx11]()".
    function.remove(QRegularExpression(QStringLiteral("\\[abi:[^\\]]*\\]")));
    QStringList parts{QString()};
    int depth = 0;
    for (qsizetype i = 0; i < function.size(); ++i) {
        const QChar c = function[i];
        if (depth == 0 && parts.last() == QLatin1String("operator")) {
            // The operator's own symbol: "operator()", "operator<<", "operator->", ...
            qsizetype j = i;
            if (function.mid(i, 2) == QLatin1String("()"))
                j = i + 2;
            else
                while (j < function.size() && QStringLiteral("+-*/%^&|~!=<>[],").contains(function[j]))
                    ++j;
            if (j > i) {
                parts.last() += function.mid(i, j - i);
                i = j - 1;
                continue;
            }
        }
        if (depth == 0 && c == u'{') {
            // GNU's closure or unnamed class, "{lambda(int)#1}", and "{anonymous}": one component.
            const qsizetype end = function.indexOf(u'}', i);
            if (end < 0)
                break;
            parts.last() += function.mid(i, end - i + 1);
            i = end;
            continue;
        }
        if (c == u'<' || c == u'(') {
            ++depth;
        } else if (c == u'>' || c == u')') {
            depth = std::max(0, depth - 1);
            // A parameter list ends the name unless a local name follows, also after the
            // qualifiers of a member routine: "T::F() const::'lambda'()::operator()() const".
            static const QRegularExpression local(QStringLiteral("^(?: const| volatile| &&| &| noexcept)*::"));
            if (depth == 0 && c == u')') {
                const auto m = local.match(QStringView(function).mid(i + 1));
                if (!m.hasMatch())
                    break;
                i += m.capturedLength() - 2; // on to the "::"
            }
        } else if (depth > 0) {
            continue; // inside arguments
        } else if (function.mid(i, 2) == QLatin1String("::")) {
            parts << QString();
            ++i;
        } else if (c == u' ' && !parts.last().startsWith(QStringLiteral("operator"))) {
            parts = QStringList{QString()}; // a return type came first
        } else {
            parts.last() += c;
        }
    }
    return parts;
}

// Whether the block's class and routine are those of an addr2line name. The block names no
// namespace, and no class where the routine has none: a free routine, or a lambda (its closure
// type has no name). bare: a name llvm-addr2line gives an inlined routine, without its owner.
bool SameRoutine(const TSivrelLineInfo& line, const QString& function, bool bare)
{
    static const QRegularExpression noClass(
        QStringLiteral("^(|[a-z].*|\\{anonymous\\}|'(lambda|unnamed)\\d*'|\\{(lambda|unnamed type)[^}]*\\})$"));
    const QStringList parts = NameParts(function);
    const QString cls = WithoutTemplates(line.ClassName);
    const QString owner = parts.size() < 2 ? QString() : parts[parts.size() - 2];
    const bool sameClass = (bare && parts.size() < 2) || (cls.isEmpty() ? noClass.match(owner).hasMatch() : cls == owner);
    return WithoutTemplates(line.ProcedureName) == parts.last() && sameClass;
}

// Frames of the program's own code, resolved through its debug block, name the same routine, unit
// and line as addr2line -i, at every direct call site
// of the program's own routines: the innermost place, or, inside code inlined from a library
// header, the first place of the program's own code it was inlined into. GNU addr2line names the
// outer routine for the innermost place of inlined code: routines are taken from llvm-addr2line,
// without which the test is skipped. Two names are equally right for one place, and either is
// taken:
//  - where an inlined routine's place is the place it was inlined at (the call into the rest of a
//    partly inlined routine: its first instructions carry the caller's line), the caller's name;
//  - in code of routines the compiler folded into one, the name of each of them.
void CompareOwnCallSitesWithAddr2line(const QString& program, size_t minimumSites)
{
    SCOPED_TRACE(program.toStdString());
    // Debian's llvm-14 names it with its version; the unversioned link comes with the llvm package.
    QString llvmTool = QStandardPaths::findExecutable(QStringLiteral("llvm-addr2line-14"));
    if (llvmTool.isEmpty())
        llvmTool = QStandardPaths::findExecutable(QStringLiteral("llvm-addr2line"));
    if (llvmTool.isEmpty())
        GTEST_SKIP() << "llvm-addr2line is not installed (package llvm-14): GNU addr2line alone misnames "
                        "inlined routines and the file of some header routines";
    const std::vector<CallSite> sites = OwnCallSites(program);
    ASSERT_GE(sites.size(), minimumSites);
    std::vector<uint64_t> addresses;
    for (const CallSite& s : sites)
        addresses.push_back(s.address);
    const auto gnu = Addr2line(QStringLiteral("addr2line"), program, addresses);
    ASSERT_EQ(gnu.size(), sites.size());
    const auto llvm = Addr2line(llvmTool, program, addresses);
    ASSERT_EQ(llvm.size(), sites.size());
    TSivrelModuleOptions options("", false);
    TSivrelDataInfo info;
    ASSERT_TRUE(SivrelLoadDataBlock(program, options, info));
    ASSERT_TRUE(info.DebugInfo.has_value());
    const TSivrelUnitIndex index = SivrelIndexUnits(*info.DebugInfo, info.DataVersion);
    EXPECT_TRUE(index.Usable) << "no two units of the block overlap";
    size_t compared = 0;
    QStringList differences;
    for (size_t i = 0; i < sites.size(); ++i) {
        if (gnu[i].empty() || gnu[i].front().line == 0 || gnu[i].front().function == QLatin1String("??"))
            continue; // addr2line knows no line here either
        ++compared;
        size_t k = 0;
        while (k + 1 < gnu[i].size() && gnu[i][k].library)
            ++k;
        Location a = gnu[i][k];
        const bool withLlvm = llvm[i].size() == gnu[i].size();
        // GNU addr2line (2.40) names the unit's own file for some places in a header's inline
        // routine emitted in that unit (the destructor of a class whose key function lives in
        // the unit): the line is the header's, the file the unit's. llvm-addr2line reads the
        // file table right; its file is taken where the two agree on the line.
        if (withLlvm && llvm[i][k].line == a.line)
            a.file = llvm[i][k].file;
        TSivrelLineInfo line;
        const TSivrelLookup found = SivrelFindLine(*info.DebugInfo, info.DataVersion, sites[i].address - SivrelCodeOffsetBase, line, &index);
        QString function = a.function;
        bool sameName = true;
        if (withLlvm) {
            const std::vector<Location>& chain = llvm[i];
            function = chain[k].function;
            sameName = SameRoutine(line, function, k + 1 < chain.size());
            if (!sameName && k + 1 < chain.size() && chain[k].file == chain[k + 1].file && chain[k].line == chain[k + 1].line)
                sameName = SameRoutine(line, chain[k + 1].function, k + 2 < chain.size());
        } else if (k == 0 && gnu[i].size() > 1) {
            function.clear(); // GNU's name here is the outer routine's
        } else {
            sameName = SameRoutine(line, function, k + 1 < gnu[i].size());
        }
        if (!sameName && k + 1 == gnu[i].size())
            for (const QString& folded : sites[i].routines)
                sameName = sameName || SameRoutine(line, folded, false);
        if (found != TSivrelLookup::Found || line.UnitName != a.file || line.Line != a.line || !sameName)
            differences << QStringLiteral("0x%1 in %2: block %3:%4 %5.%6, addr2line %7:%8 %9")
                               .arg(sites[i].address, 0, 16)
                               .arg(sites[i].routines.join(QStringLiteral(" = ")))
                               .arg(line.UnitName)
                               .arg(line.Line)
                               .arg(line.ClassName, line.ProcedureName, a.file)
                               .arg(a.line)
                               .arg(function);
    }
    EXPECT_GE(compared * 10, sites.size() * 9) << "addr2line knows the line of nearly every call site";
    EXPECT_TRUE(differences.isEmpty()) << differences.size() << " of " << compared << " call sites differ, the first:\n"
                                       << differences.mid(0, 20).join(u'\n').toStdString();
}

} // namespace

// The program as built in the build type these tests are built in.
TEST(SivrelTool, OwnCallSitesOfTheProgramMatchAddr2line)
{
    CompareOwnCallSitesWithAddr2line(QStringLiteral(QLY_QUILLORY), 1000);
}

// A program built -O2 -g1, as release builds build every program carrying the reporter: its line
// table has no statement frontiers (one row runs over several inlined calls), and its DWARF no
// classes (names of routines of internal linkage come from the symbol table).
TEST(SivrelTool, OwnCallSitesOfTheOptimisedProbeMatchAddr2line)
{
    CompareOwnCallSitesWithAddr2line(QStringLiteral(QLY_PROBE_O2), 8);
}
