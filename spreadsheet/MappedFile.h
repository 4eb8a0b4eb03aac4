#pragma once
// A file mapped for reading that another program may shorten while it is read. Touching a page
// of a mapping beyond the file's new end raises SIGBUS, which would end the program; here a
// process-wide handler finds the page in one of the mappings made by this class, puts zero pages
// in place of the rest of that mapping and notes the cut, so the read goes on and the reader
// can report the change instead. A fault outside these mappings goes on to the handler that was
// there before (the exception reporter's, or the system's default).
#include "core/FileIdentity.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace xls {

class TMappedFile {
public:
    TMappedFile() = default;
    ~TMappedFile() { Unmap(); }
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    // Opens and maps the whole file; false (with ErrorString) when it cannot be opened, and
    // true with Data() == nullptr when it cannot be mapped or is empty (then Size() is its size
    // and ReadAll() reads it).
    bool Open(const QString& fileName);
    void Unmap();

    const uchar* Data() const { return m_data; }
    qint64 Size() const { return m_size; }
    QString ErrorString() const { return m_error; }
    // The file's bytes read as a whole where no mapping is to be had.
    QByteArray ReadAll();

    // True once a page beyond the file's end was touched, or when the open file's size or time
    // stamps differ from what they were at Open: the bytes read may not be the file's.
    bool Changed() const;
    // Only the fault note, for the read loop's quick look after each record.
    bool Cut() const;

private:
    int m_fd = -1;
    int m_slot = -1;
    const uchar* m_data = nullptr;
    qint64 m_size = 0;
    std::optional<core::TFileIdentity> m_identity;
    QString m_error;
};

}
