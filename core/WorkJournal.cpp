/*
 * Keeps unsaved work of a run in two journal files, "<base>.a" and "<base>.b", so that a later
 * start can offer it again. Each file holds a 32-byte header with a generation, followed by
 * checksummed records of that generation. A generation's full state counts only once a closing
 * kComplete record ends it. TWorkJournal's thread first appends changed slots to the active file,
 * and when room runs out it compacts the whole state under the next generation into the other
 * file. A reader takes the newer complete copy, so a torn write in one file leaves the other's
 * state. ClaimGoneJournals locks, reads, sets aside or salvages the pairs of runs that no longer
 * hold their lock, and TGoneJournal rewrites or removes such a pair as slots are taken from it.
 */
#include "core/WorkJournal.h"
#include "platform/app/RegularFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtEndian>
#include <array>
#include <cstdio>
#include <tuple>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

namespace {

// Eight bytes at the start of every file; a file without them is read only in salvage mode.
constexpr char kMagic[8] = {'Q', 'L', 'Y', 'J', 'R', 'N', 'L', '1'};
// Header layout: magic at 0, little-endian generation at 8, zeros at 16, a CRC over bytes 0..23 at
// 24, zeros to 32.
constexpr qint64 kHeaderSize = 32;
constexpr quint32 kRecordMagic = 0x524A4C51;  // "QLJR"
// Record header layout: magic at 0, kind at 4, zeros at 5, generation at 8, payload length at 16,
// and at 20 a CRC over bytes 0..19 followed by the payload without its padding.
constexpr qint64 kRecordHeader = 24;
constexpr quint8 kComplete = 0xFF;            // closes a generation's whole state
// Upper bound on a payload length read back, so a damaged length field stops the scan instead of
// being trusted.
constexpr quint32 kMaxRecord = 1u << 30;

// Builds a 256-entry table once, on first use, and folds the data in byte by byte; passing an
// earlier result as crc continues the same checksum, as Record and ReadFile do for header then
// payload.
quint32 Crc32(const char* data, qint64 size, quint32 crc = 0)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The inversion on entry and exit makes Crc32(b, n, Crc32(a, m)) equal the checksum of a
    // followed by b.
    crc = ~crc;
    for (qint64 i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

QByteArray Header(quint64 generation)
{
    QByteArray h(kHeaderSize, '\0');
    std::memcpy(h.data(), kMagic, 8);
    qToLittleEndian<quint64>(generation, h.data() + 8);
    // The checksum covers the magic, the generation and the 8 zero bytes; bytes 28..31 stay zero.
    qToLittleEndian<quint32>(Crc32(h.constData(), 24), h.data() + 24);
    return h;
}

QByteArray Record(quint8 kind, quint64 generation, const QByteArray& payload)
{
    // Payloads are padded to a multiple of 8, so that every record starts 8-aligned: a 13-byte
    // payload takes 16 bytes, and the record is 24 + 16 = 40 bytes.
    const qint64 padded = (payload.size() + 7) & ~qint64(7);
    QByteArray r(kRecordHeader + padded, '\0');
    char* p = r.data();
    qToLittleEndian<quint32>(kRecordMagic, p);
    p[4] = char(kind);
    qToLittleEndian<quint64>(generation, p + 8);
    qToLittleEndian<quint32>(quint32(payload.size()), p + 16);
    std::memcpy(p + kRecordHeader, payload.constData(), size_t(payload.size()));
    // Header bytes 0..19 and then the payload; the zero padding is not in the checksum.
    quint32 crc = Crc32(r.constData(), 20);
    crc = Crc32(payload.constData(), payload.size(), crc);
    qToLittleEndian<quint32>(crc, p + 20);
    return r;
}

// An empty map gives an empty payload, which Decode turns back into an empty map; ReadFile reads
// that as the slot being removed.
QByteArray Encode(const QVariantMap& value)
{
    if (value.isEmpty())
        return {};
    return QJsonDocument(QJsonObject::fromVariantMap(value)).toJson(QJsonDocument::Compact);
}

// Payload that is not a JSON object decodes to an empty map, which also counts as removal.
QVariantMap Decode(const QByteArray& payload)
{
    if (payload.isEmpty())
        return {};
    return QJsonDocument::fromJson(payload).object().toVariantMap();
}

// Linear search over JournalSlots(); record kinds outside it are skipped by ReadFile but still
// counted.
bool ValidSlot(quint8 kind)
{
    for (TJournalSlot s : JournalSlots())
        if (quint8(s) == kind)
            return true;
    return false;
}

// How a journal file was found.
enum class TFileKind { Missing, Regular, Odd /* a link, a pipe, a folder, another user's file */ };

// Opens a journal file the safe way: never through a link, never waiting (a pipe), and only a
// regular file of this user; -1 otherwise (kind says why).
int OpenJournalFile(const QString& path, int flags, TFileKind* kind = nullptr)
{
    // O_NONBLOCK keeps a FIFO in the file's place from waiting for a writer, and O_NOFOLLOW makes
    // a link fail the open, which reports as Odd.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (kind)
            *kind = errno == ENOENT ? TFileKind::Missing : TFileKind::Odd;
        return -1;
    }
    struct stat st {};
    // Ownership by the real uid: a regular file that another user placed in the folder is refused
    // like a link or a pipe.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        if (kind)
            *kind = TFileKind::Odd;
        return -1;
    }
    if (kind)
        *kind = TFileKind::Regular;
    return fd;
}

// Reads one file: its generation and the state its complete generation holds. With salvage,
// a file whose header cannot be read (damaged, or of another version) still gives the records
// that can be read: those of the first record's generation whose checksums hold, complete or not.
struct TJournalCopyRead {
    TFileKind kind = TFileKind::Missing;
    bool complete = false;
    bool headerOk = false;
    int records = 0;
    quint64 generation = 0;
    TJournalState state;
    qint64 end = 0; // after the last good record
    qint64 modifiedMs = 0;
};

// Reads the whole file with pread and then scans it. The result holds the state up to the last
// good record, counted only from the generation's kComplete record on, unless salvage is set.
TJournalCopyRead ReadFile(const QString& path, bool salvage = false)
{
    TJournalCopyRead out;
    const int fd = OpenJournalFile(path, O_RDONLY, &out.kind);
    if (fd < 0)
        return out;
    struct stat st {};
    QByteArray data;
    if (::fstat(fd, &st) == 0) {
        // The modification time in milliseconds, used by ClaimGoneJournals as the run's last
        // write.
        out.modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        data.resize(qsizetype(st.st_size));
        qint64 done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pread(fd, data.data() + done, size_t(data.size() - done), off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // A short read (the file shrank, or an error) keeps only the bytes actually read; the scan
        // below then treats the missing tail as absent.
        data.resize(done);
    }
    ::close(fd);
    const qint64 size = data.size();
    const char* d = data.constData();
    // A header that is too short, has the wrong magic or a failing CRC gives headerOk false and,
    // without salvage, an empty result with complete false.
    out.headerOk = size >= kHeaderSize && std::memcmp(d, kMagic, 8) == 0
                   && qFromLittleEndian<quint32>(d + 24) == Crc32(d, 24);
    // In salvage mode, the generation is taken from the first record's header at offset 32, so a
    // damaged file header alone does not lose the records.
    if (out.headerOk)
        out.generation = qFromLittleEndian<quint64>(d + 8);
    else if (salvage && size >= kHeaderSize + kRecordHeader && qFromLittleEndian<quint32>(d + kHeaderSize) == kRecordMagic)
        out.generation = qFromLittleEndian<quint64>(d + kHeaderSize + 8);
    else
        return out;
    // The scan stops at the first record that fails any check; everything after it is ignored.
    qint64 pos = kHeaderSize;
    TJournalState state;
    bool complete = false;
    while (pos + kRecordHeader <= size) {
        const char* h = d + pos;
        // A generation mismatch is the normal end after a compaction or a Store rewrite. Those
        // write from offset 0 without truncating, so records of an older generation, or zeros from
        // the reserve, follow the new data.
        if (qFromLittleEndian<quint32>(h) != kRecordMagic || qFromLittleEndian<quint64>(h + 8) != out.generation)
            break;
        const quint32 length = qFromLittleEndian<quint32>(h + 16);
        // Only the payload length is checked against the file size; the padding after it is not
        // required to be present.
        if (length > kMaxRecord || pos + kRecordHeader + length > size)
            break;
        const char* payload = h + kRecordHeader;
        quint32 crc = Crc32(h, 20);
        crc = Crc32(payload, length, crc);
        if (crc != qFromLittleEndian<quint32>(h + 20))
            break; // torn: this record and everything after it do not count
        const quint8 kind = quint8(h[4]);
        // The marker sets complete for the rest of the scan. Records appended after it
        // (TWorkJournal::AppendRecords writes no new marker) are each folded in as they pass their
        // checks.
        if (kind == kComplete) {
            complete = true;
        } else if (ValidSlot(kind)) {
            const QVariantMap value = Decode(QByteArray::fromRawData(payload, length));
            if (value.isEmpty())
                state.remove(TJournalSlot(kind));
            else
                state.insert(TJournalSlot(kind), value);
        }
        ++out.records;
        // Advances past the padded payload: a 13-byte payload moves pos by 24 + 16 = 40.
        pos += kRecordHeader + ((qint64(length) + 7) & ~qint64(7));
        // Before the marker, records only build up the local state. A compaction that was torn
        // before its kComplete record therefore yields complete false and no state, except in
        // salvage mode, which keeps everything that reads.
        if (complete || salvage) {
            out.complete = complete;
            out.state = state;
            out.end = pos;
        }
    }
    return out;
}

// The newer of two reads that hold a complete state; nullptr when neither does.
const TJournalCopyRead* Newest(const TJournalCopyRead& a, const TJournalCopyRead& b)
{
    // On equal generations the first argument (the .a read) wins, because the comparison is
    // strict.
    const TJournalCopyRead* best = nullptr;
    for (const TJournalCopyRead* r : {&a, &b})
        if (r->complete && (!best || r->generation > best->generation))
            best = r;
    return best;
}

// German texts for the errors a full, read-only or failing disk gives; any other error uses the
// system's own text.
QString ErrnoText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Der Datenträger ist voll.");
    case EROFS:
        return QStringLiteral("Der Datenträger ist schreibgeschützt.");
    case EACCES:
    case EPERM:
        return QStringLiteral("Keine Berechtigung.");
    case EIO:
        return QStringLiteral("Der Datenträger meldet einen Lese- oder Schreibfehler.");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// The default entries of JournalIo(). posix_fallocate returns its error number instead of setting
// errno, which is why callers use reserve's result directly as the error.
ssize_t SysPwrite(int fd, const void* data, size_t size, off_t offset) { return ::pwrite(fd, data, size, offset); }
int SysFdatasync(int fd) { return ::fdatasync(fd); }
int SysReserve(int fd, off_t offset, off_t length) { return ::posix_fallocate(fd, offset, length); }

// Goes through JournalIo().pwrite, so whatever pointer that table holds is used, and retries on
// EINTR and after short writes. A write of zero bytes is reported as EIO, so error is always set
// when this returns false.
bool WriteAll(int fd, const QByteArray& data, qint64 offset, int* error)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = JournalIo().pwrite(fd, data.constData() + done, size_t(data.size() - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        done += n;
    }
    return true;
}

int OpenPrivate(const QString& path, int flags)
{
    // A regular file only, opened without waiting for anything else in its place.
    return platform::OpenRegularFd(path, flags | O_NOFOLLOW, nullptr, 0600);
}

} // namespace

// The fixed order in which Compact, Store and MakePair write the full state.
QList<TJournalSlot> JournalSlots()
{
    return {TJournalSlot::Run, TJournalSlot::Mail, TJournalSlot::Cell, TJournalSlot::List, TJournalSlot::Marks};
}

QString JournalSlotName(TJournalSlot slot)
{
    switch (slot) {
    case TJournalSlot::Run: return QStringLiteral("run");
    case TJournalSlot::Mail: return QStringLiteral("mail");
    case TJournalSlot::Cell: return QStringLiteral("cell");
    case TJournalSlot::List: return QStringLiteral("list");
    case TJournalSlot::Marks: return QStringLiteral("marks");
    }
    // Reached only for a value outside the enum's named members.
    return QString();
}

// A single table for the process, handed out by reference, so a change to its pointers affects
// every later journal write.
TJournalIo& JournalIo()
{
    static TJournalIo io{&SysPwrite, &SysFdatasync, &SysReserve};
    return io;
}

// Leaves state and generation untouched and returns false when neither file holds a complete
// generation.
bool ReadJournalFiles(const QString& base, TJournalState& state, quint64* generation)
{
    const TJournalCopyRead a = ReadFile(base + QStringLiteral(".a"));
    const TJournalCopyRead b = ReadFile(base + QStringLiteral(".b"));
    const TJournalCopyRead* best = Newest(a, b);
    if (!best)
        return false;
    state = best->state;
    if (generation)
        *generation = best->generation;
    return true;
}

// ---- the run's journal ---------------------------------------------------------------------------

std::unique_ptr<TWorkJournal> TWorkJournal::Create(const QString& folder, QString* problem)
{
    // Every refusal is reported through problem as a German sentence naming the folder; the
    // function then returns nullptr.
    const auto fail = [&](const QString& why) -> std::unique_ptr<TWorkJournal> {
        if (problem)
            *problem = QStringLiteral("Quillory kann in \"%1\" kein Journal für ungespeicherte Arbeit anlegen: %2").arg(folder, why);
        return nullptr;
    };
    const QByteArray dir = QFile::encodeName(folder);
    // mkpath follows links, so lstat below checks again that the path itself is a directory and
    // not a link to one.
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("Der Ordner kann nicht angelegt werden."));
    struct stat st {};
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(QStringLiteral("Das ist kein Ordner."));
    if (st.st_uid != ::getuid())
        return fail(QStringLiteral("Der Ordner gehört einem anderen Benutzer."));
    // The folder is tightened to owner-only access; a failing chmod is ignored.
    if ((st.st_mode & 0777) != 0700)
        ::chmod(dir.constData(), 0700);

    auto j = std::unique_ptr<TWorkJournal>(new TWorkJournal);
    // A 63-bit random number names both files; since they are opened with O_EXCL, a name that is
    // already taken fails the create rather than reusing a file.
    const QString id = QString::number(QRandomGenerator::system()->generate64() >> 1);
    j->m_base = folder + QStringLiteral("/journal-") + id;
    // Made under a passing name and locked before it gets its own: a start that looks for the
    // journals of gone runs never takes one that is being made.
    const QString making = folder + QStringLiteral("/.making-") + id;
    // Slot 0 is the .a file under its temporary name, and slot 1 is .b directly. A failure on .b
    // removes the temporary file so that no half pair is left.
    for (int i = 0; i < 2; ++i) {
        j->m_fd[i] = OpenPrivate(i == 0 ? making : j->m_base + QStringLiteral(".b"), O_RDWR | O_CREAT | O_EXCL);
        if (j->m_fd[i] < 0) {
            const int e = errno;
            if (j->m_fd[0] >= 0)
                ::unlink(QFile::encodeName(making).constData());
            return fail(ErrnoText(e));
        }
    }
    // The lock is taken on the open file, so it stays held after the rename below;
    // ClaimGoneJournals' non-blocking flock then fails on this live run's .a.
    if (::flock(j->m_fd[0], LOCK_EX | LOCK_NB) != 0)
        return fail(ErrnoText(errno));
    // Both files get the same reserved size, so a compaction into either one stays within what was
    // reserved.
    j->m_capacity = MinReserve;
    int error = 0;
    for (int i = 0; i < 2; ++i)
        if (!error)
            error = JournalIo().reserve(j->m_fd[i], 0, off_t(j->m_capacity));
    // The empty state, complete, in generation 1.
    QByteArray first = Header(1) + Record(kComplete, 1, {});
    if (!error)
        WriteAll(j->m_fd[0], first, 0, &error);
    if (!error && JournalIo().fdatasync(j->m_fd[0]) != 0)
        error = errno;
    // The file receives its journal name only after the empty complete state is on the disk, so a
    // claimed .a always holds a complete generation 1. On any failure both files are removed.
    if (error || ::rename(QFile::encodeName(making).constData(), QFile::encodeName(j->m_base + QStringLiteral(".a")).constData()) != 0) {
        const int e = error ? error : errno;
        ::unlink(QFile::encodeName(making).constData());
        ::unlink(QFile::encodeName(j->m_base + QStringLiteral(".b")).constData());
        return fail(ErrnoText(e));
    }
    // Syncing the folder makes the rename and the new .b persistent; a failure here is ignored.
    if (const int d = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    // m_end = 32 + 24 = 56, the end of the header plus the empty kComplete record, where the first
    // append goes.
    j->m_generation = 1;
    j->m_end = first.size();
    // The thread starts last, after every field it reads has been set.
    j->m_thread = std::thread([p = j.get()] { p->Run(); });
    return j;
}

TWorkJournal::~TWorkJournal()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Run leaves its loop only once pending slots are written or a write fails, so destruction can
    // wait for a last write. The files stay on the disk.
    if (m_thread.joinable())
        m_thread.join();
    for (int& fd : m_fd)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

// Records the value and marks the slot as pending; the journal thread writes it after DelayMs. An
// empty map removes the slot.
void TWorkJournal::Set(TJournalSlot slot, const QVariantMap& value)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_discarded || m_stop)
            return;
        // An unchanged value that is not pending is dropped without waking the thread. An
        // unchanged value that is still pending still bumps m_setSeq, so a Flush waits for it.
        if (m_state.value(slot) == value && !m_dirty.contains(slot))
            return;
        if (value.isEmpty())
            m_state.remove(slot);
        else
            m_state.insert(slot, value);
        if (!m_dirty.contains(slot))
            m_dirty.append(slot);
        // Each accepted change gets a sequence number; Flush compares it with m_writtenSeq, which
        // Run advances only after a fully successful write.
        ++m_setSeq;
    }
    m_wake.notify_all();
}

TJournalState TWorkJournal::State() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

// Asks the thread to write now and waits up to timeoutMs for everything Set before the call. It
// returns false on timeout, after a failed attempt, or when the journal is discarded or has no
// thread.
bool TWorkJournal::Flush(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (m_discarded || !m_thread.joinable())
        return false;
    const quint64 want = m_setSeq;
    // With a problem standing, even an up-to-date journal forces a new attempt, so that the caller
    // learns whether writing works again.
    if (m_writtenSeq >= want && !m_failing)
        return true;
    m_flushNow = true;
    m_wake.notify_all();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_writtenSeq < want) {
        if (m_done.wait_until(lock, until) == std::cv_status::timeout)
            return m_writtenSeq >= want;
        // Run clears m_flushNow after each attempt, so failing with m_flushNow cleared means the
        // attempt this call asked for has failed.
        if (m_failing && !m_flushNow)
            return false; // tried and failed
    }
    return true;
}

// Stops the thread without writing pending changes, then removes both files under the io mutex, so
// that no write is in progress. The .a file, the one ClaimGoneJournals looks for, goes last.
void TWorkJournal::Discard()
{
    {
        std::lock_guard lock(m_mutex);
        m_discarded = true;
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard io(m_ioMutex);
    ::unlink(QFile::encodeName(m_base + QStringLiteral(".b")).constData());
    ::unlink(QFile::encodeName(m_base + QStringLiteral(".a")).constData());
    for (int& fd : m_fd)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

// Stops without writing what is pending and closes the files, leaving the last written state on
// the disk for a later start to claim.
void TWorkJournal::Abandon()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_discarded = true;
        m_dirty.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    for (int& fd : m_fd)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

QString TWorkJournal::Problem() const
{
    std::lock_guard lock(m_mutex);
    return m_problem;
}

// Also sets m_failing, which slows retries in Run and changes Flush's results. OnProblem is called
// outside the mutex, only when the text changes, and on the thread that wrote, usually the journal
// thread.
void TWorkJournal::SetProblem(const QString& problem)
{
    bool tell = false;
    {
        std::lock_guard lock(m_mutex);
        tell = m_problem != problem;
        m_problem = problem;
        m_failing = !problem.isEmpty();
    }
    if (tell && OnProblem)
        OnProblem(problem);
}

// Each round waits until the first pending change is DelayMs old (1000 ms while failing), unless a
// Flush or a stop asks for it now. It then writes a snapshot of the state without holding m_mutex,
// so Set never waits for the disk.
void TWorkJournal::Run()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    Clock::time_point firstDirty{};
    for (;;) {
        // When stopping normally, pending changes are written before exit; a discard leaves at
        // once.
        if (m_stop && (m_dirty.isEmpty() || m_discarded))
            break;
        if (m_dirty.isEmpty()) {
            m_flushNow = false;
            m_done.notify_all();
            m_wake.wait(lock);
            // The delay runs from the wake-up that brought the first change of a quiet period, not
            // from each later Set.
            firstDirty = Clock::now();
            continue;
        }
        const Clock::time_point due = firstDirty + std::chrono::milliseconds(m_failing ? 1000 : DelayMs);
        if (!m_flushNow && !m_stop && Clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        // The snapshot and its sequence number are taken together, so m_writtenSeq can only claim
        // changes that were in the written state.
        const TJournalState state = m_state;
        const QList<TJournalSlot> dirty = std::exchange(m_dirty, {});
        const quint64 seq = m_setSeq;
        lock.unlock();
        QList<TJournalSlot> left = dirty;
        TJournalState written = m_written;
        {
            std::lock_guard io(m_ioMutex);
            if (m_fd[0] >= 0)
                left = WriteDirty(state, dirty, written);
        }
        lock.lock();
        m_written = written;
        // std::max keeps m_writtenSeq from going back.
        if (left.isEmpty()) {
            m_writtenSeq = std::max(m_writtenSeq, seq);
        } else {
            // Tried again in a moment; what was set meanwhile goes with it.
            for (TJournalSlot s : left)
                if (!m_dirty.contains(s))
                    m_dirty.append(s);
            // A failed write during a stop is not retried; the thread exits, and the destructor or
            // Discard goes on.
            if (m_stop)
                break;
        }
        // Restarts the delay, so a failing write is retried about once a second rather than in a
        // tight loop.
        firstDirty = Clock::now();
        m_flushNow = false;
        m_done.notify_all();
    }
    m_done.notify_all();
}

// Appends one record per pending slot when they fit within the reserved size. Otherwise it
// compacts: with m_end at 56 and records of 80 bytes, it appends while 136 is no more than
// m_capacity.
bool TWorkJournal::WriteState(const TJournalState& all, const QList<TJournalSlot>& dirty)
{
    QList<QByteArray> records;
    qint64 bytes = 0;
    for (TJournalSlot s : dirty) {
        records << Record(quint8(s), m_generation, Encode(all.value(s)));
        bytes += records.last().size();
    }
    if (m_end + bytes <= m_capacity)
        return AppendRecords(records);
    return Compact(all);
}

// Returns the slots that still need writing and updates written to what the file now holds.
QList<TJournalSlot> TWorkJournal::WriteDirty(const TJournalState& all, const QList<TJournalSlot>& dirty, TJournalState& written)
{
    if (WriteState(all, dirty)) {
        written = all;
        SetProblem(QString());
        return {};
    }
    // With only one pending slot there is nothing smaller to try.
    if (dirty.size() < 2)
        return dirty;
    // No room for all of it (a mail grown beyond what the disk has left): the other changes
    // go without the largest one, which keeps the value last written and is tried again, so
    // that sent marks, a typed cell and the list never wait for a large mail. The problem
    // stays said.
    TJournalSlot largest = dirty.first();
    qsizetype largestSize = -1;
    for (TJournalSlot s : dirty)
        if (const qsizetype size = Encode(all.value(s)).size(); size > largestSize) {
            largest = s;
            largestSize = size;
        }
    TJournalState partial = all;
    // The largest slot keeps its last written value, or stays absent, so that the partial write
    // leaves it as the file had it.
    if (written.contains(largest))
        partial.insert(largest, written.value(largest));
    else
        partial.remove(largest);
    QList<TJournalSlot> rest = dirty;
    rest.removeAll(largest);
    if (!WriteState(partial, rest))
        return dirty;
    written = partial;
    // Holds(largest) now stays false until a later round writes it; the problem set by the first
    // attempt is not cleared here.
    return {largest};
}

// True when the value a caller has set for the slot is the one on the disk.
bool TWorkJournal::Holds(TJournalSlot slot) const
{
    std::lock_guard lock(m_mutex);
    return !m_dirty.contains(slot) && m_state.value(slot) == m_written.value(slot);
}

// Writes at m_end in the active file and syncs. On a failure m_end is not moved, so the next
// attempt overwrites any torn bytes, and the reader stops at them anyway through the checksum.
bool TWorkJournal::AppendRecords(const QList<QByteArray>& records)
{
    QByteArray data;
    for (const QByteArray& r : records)
        data += r;
    int error = 0;
    if (!WriteAll(m_fd[m_active], data, m_end, &error) || JournalIo().fdatasync(m_fd[m_active]) != 0) {
        SetProblem(ErrnoText(error ? error : errno));
        return false;
    }
    m_end += data.size();
    m_records += int(records.size());
    return true;
}

// Reserves want bytes in both files when need does not fit or the reserve has fallen behind: it
// returns early only when need fits and either want fits or need is at most half of m_capacity.
bool TWorkJournal::EnsureReserve(qint64 need)
{
    // Room for the state several times over, so that it can grow on a disk that fills.
    const qint64 want = std::max<qint64>(MinReserve, need * ReserveFactor);
    if (need <= m_capacity && (want <= m_capacity || need * 2 <= m_capacity))
        return true;
    // If the first file is enlarged and the second fails, m_capacity keeps the older size, which
    // both files still have.
    for (int i = 0; i < 2; ++i) {
        const int error = JournalIo().reserve(m_fd[i], 0, off_t(want));
        if (error != 0) {
            // What is reserved already still serves while the state fits.
            if (need <= m_capacity)
                return true;
            SetProblem(ErrnoText(error));
            return false;
        }
    }
    m_capacity = want;
    return true;
}

// Writes the whole state under the next generation from offset 0 of the inactive file and syncs it
// before switching; until then the active file's generation stays the newest complete copy.
bool TWorkJournal::Compact(const TJournalState& all)
{
    const quint64 next = m_generation + 1;
    QByteArray data = Header(next);
    for (TJournalSlot s : JournalSlots())
        if (all.contains(s))
            data += Record(quint8(s), next, Encode(all.value(s)));
    data += Record(kComplete, next, {});
    // The room asked for is the new content plus one record header.
    if (!EnsureReserve(data.size() + kRecordHeader))
        return false;
    const int other = 1 - m_active;
    int error = 0;
    if (!WriteAll(m_fd[other], data, 0, &error) || JournalIo().fdatasync(m_fd[other]) != 0) {
        SetProblem(ErrnoText(error ? error : errno));
        return false;
    }
    // The switch happens only after the new generation and its kComplete record are on the disk; a
    // crash before it leaves the new file without a complete marker and the old one intact.
    m_active = other;
    m_generation = next;
    m_end = data.size();
    ++m_compactions;
    m_records += int(all.size()) + 1;
    return true;
}

// ---- journals of runs that are gone --------------------------------------------------------------

TGoneJournal::~TGoneJournal()
{
    // Closing the lock descriptor releases the flock on .a, so a later claim can take this
    // journal; the files stay.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool TGoneJournal::Take(TJournalSlot slot) { return Take(QList<TJournalSlot>{slot}); }

// Removes the slots from the in-memory state and rewrites the pair through Store.
bool TGoneJournal::Take(const QList<TJournalSlot>& which)
{
    for (TJournalSlot s : which)
        m_state.remove(s);
    return Store();
}

// An empty value removes the slot, as in TWorkJournal::Set.
bool TGoneJournal::Replace(TJournalSlot slot, const QVariantMap& value)
{
    if (value.isEmpty())
        m_state.remove(slot);
    else
        m_state.insert(slot, value);
    return Store();
}

// Rewrites the whole state into whichever file is not the newest complete copy, or removes both
// files once only the Run slot is left.
bool TGoneJournal::Store()
{
    const QByteArray a = QFile::encodeName(m_base + QStringLiteral(".a"));
    const QByteArray b = QFile::encodeName(m_base + QStringLiteral(".b"));
    // Only the run's own description is left: nothing to offer any more.
    QList<TJournalSlot> left = m_state.keys();
    left.removeAll(TJournalSlot::Run);
    if (left.isEmpty()) {
        ::unlink(b.constData());
        ::unlink(a.constData());
        return true;
    }
    // The state whole under the next generation, into the file that is not the newest.
    const TJournalCopyRead fa = ReadFile(m_base + QStringLiteral(".a"));
    const TJournalCopyRead fb = ReadFile(m_base + QStringLiteral(".b"));
    // Generation after the newest complete one: .a at 5 and .b at 4 give generation 6; with
    // neither complete it is 1.
    const quint64 gen = std::max<quint64>(fa.complete ? fa.generation : 0, fb.complete ? fb.generation : 0) + 1;
    // The older of the two copies is overwritten: .a at 5 and .b at 4 go into .b, a tie goes into
    // .b, and .b complete with .a not goes into .a.
    const bool intoA = !(fa.complete && (!fb.complete || fa.generation >= fb.generation));
    QByteArray data = Header(gen);
    for (TJournalSlot s : JournalSlots())
        if (m_state.contains(s))
            data += Record(quint8(s), gen, Encode(m_state.value(s)));
    data += Record(kComplete, gen, {});
    const QString target = m_base + (intoA ? QStringLiteral(".a") : QStringLiteral(".b"));
    // (A ".b" the start found missing is made.)
    int fd = OpenJournalFile(target, O_RDWR);
    // Only a missing or refused .b is created here, exclusively and as a regular file; a refused
    // .a makes Store fail.
    if (fd < 0 && !intoA && (fd = OpenPrivate(target, O_RDWR | O_CREAT | O_EXCL)) >= 0)
        if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            fd = -1;
        }
    if (fd < 0)
        return false;
    int error = 0;
    // Written from offset 0 without truncation; stale records after the new ones carry an older
    // generation and are not read.
    const bool ok = WriteAll(fd, data, 0, &error) && JournalIo().fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

namespace {

// Moves a file out of the way under a name no start claims ("unreadable-<id>.a"), never over
// another file; the new path, '' when it could not be moved.
QString SetAside(const QString& folder, const QString& name)
{
    // name is a journal file name such as "journal-<id>.a"; its suffix is kept on every candidate.
    const QString from = folder + QLatin1Char('/') + name;
    // The "journal-" prefix is replaced, so that the new name ends in .a or .b but is no longer
    // matched by ClaimGoneJournals.
    const QString stem = QStringLiteral("unreadable-") + name.mid(int(qstrlen("journal-")));
    // Tries "unreadable-<id>.a", then "unreadable-<id>-1.a" and so on, up to 999; only EEXIST
    // moves to the next name.
    for (int n = 0; n < 1000; ++n) {
        const QString to = folder + QLatin1Char('/')
                           + (n == 0 ? stem : stem.chopped(2) + QLatin1Char('-') + QString::number(n) + stem.right(2));
        // RENAME_NOREPLACE makes the rename fail with EEXIST rather than replace a file already
        // there.
        if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                        RENAME_NOREPLACE)
            == 0)
            return to;
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

// Makes renames, creations and removals in the folder persistent; a failure is ignored.
void SyncFolder(const QString& folder)
{
    if (const int d = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
}

// A journal pair made afresh under base holding state (generation 1, complete), made under a
// passing name and locked before it gets its own; the locked ".a", -1 on a failure.
int MakePair(const QString& folder, const QString& base, const TJournalState& state)
{
    // Reuses the id of base, so the temporary name matches the one the run used when making the
    // journal.
    const QString making = folder + QStringLiteral("/.making-") + QFileInfo(base).fileName().mid(int(qstrlen("journal-")));
    const int fd = OpenPrivate(making, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0)
        return -1;
    QByteArray data = Header(1);
    for (TJournalSlot s : JournalSlots())
        if (state.contains(s))
            data += Record(quint8(s), 1, Encode(state.value(s)));
    data += Record(kComplete, 1, {});
    int error = 0;
    // The lock is taken before anything is written, so a concurrent claim cannot take the new .a
    // after the rename.
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && WriteAll(fd, data, 0, &error) && JournalIo().fdatasync(fd) == 0;
    if (ok) {
        // An empty .b is made exclusively; if something already stands at that name the pair is
        // not made.
        const int b = OpenPrivate(base + QStringLiteral(".b"), O_RDWR | O_CREAT | O_EXCL);
        ok = b >= 0;
        if (b >= 0)
            ::close(b);
    }
    if (!ok || ::rename(QFile::encodeName(making).constData(), QFile::encodeName(base + QStringLiteral(".a")).constData()) != 0) {
        ::unlink(QFile::encodeName(making).constData());
        ::close(fd);
        return -1;
    }
    SyncFolder(folder);
    // The caller owns the returned descriptor and with it the lock.
    return fd;
}

} // namespace

// Returns a locked TGoneJournal for each journal pair with something besides the Run slot,
// skipping except. It sets aside files that hold no complete state and reports them through
// setAside, then removes old ".making-" files.
std::vector<std::unique_ptr<TGoneJournal>> ClaimGoneJournals(const QString& folder, const QString& except,
                                                             QList<TSetAsideJournal>* setAside)
{
    std::vector<std::unique_ptr<TGoneJournal>> out;
    QDir dir(folder);
    // Time sorting puts the newest first, so Reversed visits the oldest journals first.
    QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Time | QDir::Reversed);
    for (const QFileInfo& info : files) {
        const QString name = info.fileName();
        // Only .a files are looked at; each .b is found through its .a.
        if (!name.startsWith(QLatin1String("journal-")) || !name.endsWith(QLatin1String(".a")))
            continue;
        const QString base = folder + QLatin1Char('/') + name.chopped(2);
        if (base == except)
            continue;
        // Only this user's own regular file: a file of another owner, a link or a pipe is never
        // taken.
        const int fd = OpenJournalFile(info.filePath(), O_RDWR);
        // A link, a pipe or another user's file at the .a name is left alone without a report.
        if (fd < 0)
            continue;
        // A live run holds its .a locked, so its journal fails here and is skipped.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        auto gone = std::unique_ptr<TGoneJournal>(new TGoneJournal);
        gone->m_base = base;
        gone->m_lockFd = fd;
        const TJournalCopyRead a = ReadFile(base + QStringLiteral(".a"));
        const TJournalCopyRead b = ReadFile(base + QStringLiteral(".b"));
        // The later of the two modification times; a missing file contributes 0.
        gone->m_lastWrittenMs = std::max(a.modifiedMs, b.modifiedMs);
        if (const TJournalCopyRead* best = Newest(a, b)) {
            gone->m_state = best->state;
            // Something that is no journal file of this user in place of the second file: out of
            // the way (never removed: it is not the journal's), and a file of the journal's own
            // instead (the journal itself is whole in its first file).
            if (b.kind == TFileKind::Odd) {
                // If the odd .b cannot be moved, the journal is skipped and its lock released when
                // gone is destroyed, so a later start tries again.
                if (SetAside(folder, name.chopped(2) + QStringLiteral(".b")).isEmpty())
                    continue;
                if (const int nb = OpenPrivate(base + QStringLiteral(".b"), O_RDWR | O_CREAT | O_EXCL); nb >= 0)
                    ::close(nb);
            }
            QList<TJournalSlot> held = gone->m_state.keys();
            held.removeAll(TJournalSlot::Run);
            // Both files are removed, since a journal holding only the run's description has
            // nothing to restore.
            if (held.isEmpty()) {
                // A run that ended with nothing unstored: nothing to offer, ever.
                ::unlink(QFile::encodeName(base + QStringLiteral(".b")).constData());
                ::unlink(QFile::encodeName(info.filePath()).constData());
                continue;
            }
            out.push_back(std::move(gone));
            continue;
        }
        // Neither file holds a complete state: damaged, or written by another version. Nothing
        // of it is deleted: the files are set aside under names no start claims, what records can
        // still be read is kept as the journal of that run, and the caller tells the user.
        const TJournalCopyRead sa = ReadFile(base + QStringLiteral(".a"), true);
        const TJournalCopyRead sb = ReadFile(base + QStringLiteral(".b"), true);
        // Prefers a copy with a complete marker, then a higher generation, then more records; a
        // copy with no readable records is never chosen.
        const TJournalCopyRead* best = nullptr;
        for (const TJournalCopyRead* r : {&sa, &sb})
            if (r->records > 0
                && (!best || std::tuple(r->complete, r->generation, r->records) > std::tuple(best->complete, best->generation, best->records)))
                best = r;
        TJournalState salvaged = best ? best->state : TJournalState();
        QList<TJournalSlot> held = salvaged.keys();
        held.removeAll(TJournalSlot::Run);
        TSetAsideJournal aside;
        // The .a is always set aside first; if that fails, nothing is moved and the pair stays for
        // the next start.
        aside.file = SetAside(folder, name);
        if (aside.file.isEmpty())
            continue; // left where it is: claimed again at the next start
        bool secondAside = true;
        // b.kind comes from the ordinary read, so a .b that was found, regular or not, is moved
        // too.
        if (b.kind != TFileKind::Missing) {
            const QString other = SetAside(folder, name.chopped(2) + QStringLiteral(".b"));
            secondAside = !other.isEmpty();
            if (secondAside)
                aside.others << other;
        }
        SyncFolder(folder);
        // A new pair is made only when both old files are out of the way, because MakePair's
        // exclusive create of .b would fail otherwise.
        if (!held.isEmpty() && secondAside) {
            const int made = MakePair(folder, base, salvaged);
            if (made >= 0) {
                ::close(gone->m_lockFd);
                gone->m_lockFd = made;
                gone->m_state = salvaged;
                aside.salvaged = held;
                out.push_back(std::move(gone));
            }
        }
        // Reported even when nothing could be salvaged or the new pair failed; aside.salvaged is
        // then empty.
        if (setAside)
            setAside->append(aside);
    }
    // Files of runs killed while making their journal.
    for (const QFileInfo& info : files)
        if (info.fileName().startsWith(QLatin1String(".making-")) && info.lastModified().secsTo(QDateTime::currentDateTime()) > 60) {
            // Files at least 60 seconds old are removed only if nothing holds their lock, so a run
            // still making its journal keeps its file.
            const int fd = OpenPrivate(info.filePath(), O_RDWR);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlink(QFile::encodeName(info.filePath()).constData());
            if (fd >= 0)
                ::close(fd);
        }
    return out;
}

} // namespace core
