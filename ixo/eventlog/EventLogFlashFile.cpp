/*
 * Keeps one event log's copy on the flash disk, opening and closing the file in each call. Reads
 * take the cursor and then the slots in one pass from the front; a write fills the slot first and
 * stores the advanced cursor second. The caller holds the cursor and gets it back moved on.
 * Convert moves a file of the older layout aside, copies its records across in age order, and
 * drops the old file only once the new one is complete.
 */
#include "ixo/eventlog/EventLogFlashFile.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "ixo/foundation/FileHold.h"
#include "platform/vx/ioLib.h"

namespace {

// Loops because one read may return fewer bytes than asked. The end of the file counts as a
// failure, so a file cut short never passes as read; the buffer may then be partly filled.
bool ReadFully(int fd, void* buffer, size_t length)
{
    auto* at = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t n = vx::read(fd, at, length);
        if (n <= 0) {
            return false;
        }
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// One call, without a retry: a write that takes fewer bytes than given is a failure.
bool WriteFully(int fd, const void* buffer, size_t length)
{
    return vx::write(fd, buffer, length) == static_cast<ssize_t>(length);
}

bool SeekTo(int fd, off_t offset) { return vx::lseek(fd, offset, SEEK_SET) == offset; }

// The slots start right after the 4-byte cursor: with 124-byte records, slot 3 lies at 4 + 3 * 124
// = 376.
off_t SlotOffset(UINT32 slot, UINT32 recordSize) { return static_cast<off_t>(sizeof(UINT32) + recordSize * slot); }

UINT32 ValidCursor(UINT32 cursor) { return cursor < EventLogFlashFile::kNumSlots ? cursor : 0; }

} // namespace

std::string EventLogFlashFile::Detail(int error) const { return mPath + " (" + std::to_string(error) + ")"; }

void EventLogFlashFile::Sync(const char* path)
{
    FileHold file(vx::open(path, O_RDONLY));
    if (file.ok()) {
        (void)vx::ioctl(file.fd(), FIOSYNC); // the data is written; a sync only makes it sooner durable
    }
}

EventLogFlashFile::ReadResult EventLogFlashFile::ReadCursor(UINT32& cursor, int& error) const
{
    return ReadFront(cursor, nullptr, error);
}

EventLogFlashFile::ReadResult EventLogFlashFile::ReadAll(UINT32& cursor, EVENT_LOG_RECORD* records, int& error) const
{
    return ReadFront(cursor, records, error);
}

// No seek is needed: the cursor is at offset 0 and slot 0 follows it. `error` is set only on a
// failure, and `cursor` is already valid when the result is RecordsUnreadable.
EventLogFlashFile::ReadResult EventLogFlashFile::ReadFront(UINT32& cursor, EVENT_LOG_RECORD* records, int& error) const
{
    FileHold file(vx::open(mPath.c_str(), O_RDONLY));
    if (!file.ok()) {
        error = errno;
        return ReadResult::OpenFailed;
    }
    if (!ReadFully(file.fd(), &cursor, sizeof cursor)) {
        error = errno;
        return ReadResult::CursorUnreadable;
    }
    cursor = ValidCursor(cursor);
    if (records != nullptr && !ReadFully(file.fd(), records, kRecordsBytes)) {
        error = errno;
        return ReadResult::RecordsUnreadable;
    }
    return ReadResult::Read;
}

std::string EventLogFlashFile::ReadFailureText(ReadResult result, int error) const
{
    switch (result) {
    case ReadResult::OpenFailed:
        return "Unable to open the eventLog file in flash - aborting dump: " + Detail(error);
    case ReadResult::CursorUnreadable:
        return "Unable to read writecursor from the eventLog file in flash: " + Detail(error);
    case ReadResult::RecordsUnreadable:
        return "Unable to read records from the eventLog file in flash: " + Detail(error);
    case ReadResult::Read:
        break;
    }
    return {};
}

// The result tells only whether the file could be opened: a failed write of the cursor or the
// slots is traced and still gives true.
bool EventLogFlashFile::Create(UINT32 cursor) const
{
    FileHold file(vx::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!file.ok()) {
        return false;
    }
    auto zeros = std::make_unique<UINT8[]>(kRecordsBytes);
    if (!WriteFully(file.fd(), &cursor, sizeof cursor) || !WriteFully(file.fd(), zeros.get(), kRecordsBytes)) {
        coutTrace << "Unable to init the eventLog file in flash: " << mPath << std::endl;
    }
    file.Close();
    Sync("/bd0");
    return true;
}

// The record goes before the cursor: the other way round, a stop between the two writes would
// leave the file's cursor past a slot that was never filled.
void EventLogFlashFile::WriteRecord(const EVENT_LOG_RECORD& record, UINT32& cursor, bool& openErrorReported) const
{
    FileHold file(vx::open(mPath.c_str(), O_RDWR));
    if (!file.ok()) {
        if (!openErrorReported) {
            coutTrace << "Unable to open the eventLog file in flash for write: " << Detail(errno) << std::endl;
            openErrorReported = true;
        }
        return;
    }
    if (!SeekTo(file.fd(), SlotOffset(cursor, EventLogManager::kRecordSize))) {
        coutTrace << "Unable to seek to record " << cursor << " in the eventLog file in flash: " << Detail(errno)
                  << std::endl;
    } else if (!WriteFully(file.fd(), &record, sizeof record)) {
        coutTrace << "Unable to write record " << cursor << " in the eventLog file in flash: " << Detail(errno)
                  << std::endl;
    } else {
        // Moved on only after the record is in its slot, so a failed write leaves the same slot
        // for the next record. Slot 7999 is followed by (7999 + 1) % 8000 = 0.
        cursor = (cursor + 1) % kNumSlots;
        if (!SeekTo(file.fd(), 0)) {
            coutTrace << "Unable to seek to cursor location in the eventLog file in flash: " << Detail(errno)
                      << std::endl;
        } else if (!WriteFully(file.fd(), &cursor, sizeof cursor)) {
            coutTrace << "Unable to write new cursor in the eventLog file in flash: " << Detail(errno) << std::endl;
        }
    }
    file.Close();
    Sync("/bd0");
}

bool EventLogFlashFile::Size(UINT32& size, int& error) const
{
    struct stat info {};
    if (vx::stat(mPath.c_str(), &info) != OK) {
        error = errno;
        return false;
    }
    size = static_cast<UINT32>(info.st_size);
    return true;
}

namespace {

// Copies the old records of `oldFile`, oldest first, into `newFile` after
// its cursor placeholder, then pads it to 8000 slots; `count` is the number
// of records copied. False (with the failure printed) aborts the upgrade.
bool CopyOldRecords(int oldFile, int newFile, const std::string& path, UINT32 oldCursor, UINT32& count)
{
    auto detail = [&] { return " (" + std::to_string(errno) + ")"; };
    const std::string cannotWrite = "Unable to write the eventLog file in flash: " + path + " - aborting upgrade";
    count = 0;
    for (UINT32 i = 0; i < EventLogFlashFile::kOldSlots; ++i) {
        // The cursor names the next slot to write, which in a full file is the oldest: with a
        // cursor of 150 the order is 150 to 199, then 0 to 149. In a file that has not wrapped,
        // the empty slots come first and are passed over below.
        UINT32 slot = (oldCursor + i) % EventLogFlashFile::kOldSlots;
        if (!SeekTo(oldFile, SlotOffset(slot, EventLogFlashFile::kOldRecordSize))) {
            coutTrace << "Unable to seek to oldRecord " << slot << " in the eventLog file in flash: " << path
                      << " - aborting upgrade" << detail() << std::endl;
            coutTrace << cannotWrite << std::endl;
            return false;
        }
        UINT8 old[EventLogFlashFile::kOldRecordSize];
        if (!ReadFully(oldFile, old, sizeof old)) {
            coutTrace << "Unable to read oldRecord " << slot << " from the eventLog file in flash: " << path
                      << " - aborting upgrade" << detail() << std::endl;
            coutTrace << cannotWrite << std::endl;
            return false;
        }
        EVENT_LOG_RECORD record = RecordFromOldSlot(old);
        // A slot without text counts as empty. Leaving it out packs the records into slots 0 to
        // count - 1 of the new file, which is written in sequence.
        if (record.text[0] == '\0') {
            continue;
        }
        if (!WriteFully(newFile, &record, sizeof record)) {
            coutTrace << cannotWrite << detail() << std::endl;
            return false;
        }
        ++count;
    }
    coutTrace << "validRecords == " << count << " eventFlashWriteCursor = " << oldCursor << std::endl;
    // `count` is at most 200, so at least 7800 empty slots follow and the subtraction cannot go
    // below zero.
    UINT32 padding = (EventLogFlashFile::kNumSlots - count) * EventLogManager::kRecordSize;
    auto zeros = std::make_unique<UINT8[]>(padding);
    if (!WriteFully(newFile, zeros.get(), padding)) {
        coutTrace << cannotWrite << detail() << std::endl;
        return false;
    }
    // Written last, over the placeholder: 150 records fill slots 0 to 149, so the count is also
    // the slot the next record goes to.
    if (!SeekTo(newFile, 0) || !WriteFully(newFile, &count, sizeof count)) {
        coutTrace << cannotWrite << detail() << std::endl;
        return false;
    }
    return true;
}

} // namespace

// The old file waits under the .bak name until the new one is complete, so each failure after the
// rename can try to put it back. `cursor` is changed only on success.
StatusCode EventLogFlashFile::Convert(UINT32& cursor) const
{
    const std::string backup = mPath + ".bak";
    if (vx::rename(mPath.c_str(), backup.c_str()) != OK) {
        coutTrace << "Unable to rename flash eventlog file" << std::endl;
        return StatusCode::InternalError;
    }
    auto restore = [&] {
        if (vx::rename(backup.c_str(), mPath.c_str()) != OK) {
            coutTrace << "Unable to restore the flash eventLog file: " << Detail(errno) << std::endl;
        }
        Sync(mPath.c_str());
        return StatusCode::InternalError;
    };
    FileHold oldFile(vx::open(backup.c_str(), O_RDONLY));
    if (!oldFile.ok()) {
        coutTrace << "Unable to open original flash eventLog file - aborting upgrade: " << Detail(errno) << std::endl;
        return restore();
    }
    FileHold newFile(vx::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!newFile.ok()) {
        coutTrace << "Unable to open the new eventLog file in flash - aborting upgrade: " << Detail(errno) << std::endl;
        oldFile.Close();
        return restore();
    }
    UINT32 oldCursor = 0;
    UINT32 count = 0;
    bool copied = false;
    // The old cursor goes into the new file just to fill the first 4 bytes, so that the first
    // record lands in slot 0; CopyOldRecords replaces the value at its end.
    if (!ReadFully(oldFile.fd(), &oldCursor, sizeof oldCursor)) {
        coutTrace << "Unable to read writecursor from the eventLog file in flash - aborting upgrade: " << Detail(errno)
                  << std::endl;
    } else if (!WriteFully(newFile.fd(), &oldCursor, sizeof oldCursor)) {
        coutTrace << "Unable to init the eventLog file in flash: " << mPath << " - upgrade failed"
                  << " (" << errno << ")" << std::endl;
    } else {
        copied = CopyOldRecords(oldFile.fd(), newFile.fd(), mPath, oldCursor, count);
    }
    newFile.Close();
    oldFile.Close();
    // The unfinished file is removed first, so that the backup can take its name again.
    if (!copied) {
        (void)vx::remove(mPath.c_str());
        return restore();
    }
    (void)vx::remove(backup.c_str());
    Sync(mPath.c_str());
    cursor = count;
    return StatusCode::Success;
}
