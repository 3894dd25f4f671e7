/*
 * Keeps a bounded character log in a file and prints it. Extending the log reads the file's tail
 * into memory, appends there, discarding the oldest characters when space runs out, and rewrites
 * the whole file. Showing it uses the same read and then breaks the text into lines. Nothing is
 * held between calls and no lock is taken, so the file is the only state.
 */
#include "kernel/services/amitHistory.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "kernel/board/bspTaskShow.h"
#include "platform/vx/ioLib.h"

namespace {

constexpr int kLineWidth = 132;

struct KeyRow {
    const char* character;
    const char* text;
};
constexpr KeyRow kKey[] = {
    {".", "AllPass:        Good Headers and Pattern"},
    {"o", "DRAM-Invalid:   PMU Reports that the DRAM was not Preserved"},
    {"_", "NoHdr:          Both Headers were Invalid"},
    {"=", "EqualBadHdr:    Both Headers Match but are Invalid"},
    {"@", "InequalGoodHdr: Both Headers Valid but are Mismatched"},
    {"*", "CorruptHdr:     One Header was Invalid, the other was Good"},
    {"0-9", "BitFade:        Valid Header, but Pattern had some Errors"},
    {"X", "CorruptPattern: Valid Header, but Pattern had many Errors"},
};

} // namespace

int amitHistoryShow(int n)
{
    if (n <= 0 || n > kAmitHistoryMax) {
        n = kAmitHistoryMax;
    }
    // One byte beyond n holds the terminator that the read stores after the last character.
    std::string buffer(size_t(n) + 1, '\0');
    prBar();
    if (amitHistoryRead(buffer.data(), n) >= 0) {
        amitHistoryDisplay(buffer.c_str());
    }
    prBar();
    return 0;
}

int amitHistoryDisplay(const char* text)
{
    if (text == nullptr) {
        printf("%s: Requires a String Argument\n", "amitHistoryDisplay");
        printf("Key to Log Entries:\n");
        for (const KeyRow& row : kKey) {
            printf("\t'%s'\t%s\n", row.character, row.text);
        }
        return 0;
    }
    printf("AMIT HISTORY:\n");
    const size_t length = strlen(text);
    // The precision caps each line without copying: 300 characters print as 132, 132 and 36, and
    // an empty text prints the heading alone.
    for (size_t at = 0; at < length; at += kLineWidth) {
        printf("%.*s\n", kLineWidth, text + at);
    }
    return 0;
}

int amitHistoryRead(char* buffer, int max)
{
    buffer[0] = '\0';
    int fd = vx::open(kAmitLogFile, O_RDONLY, 0);
    if (fd < 0) {
        printf("Can't Open \"%s\" for Reading\n", kAmitLogFile);
        return -1;
    }
    off_t size = vx::lseek(fd, 0, SEEK_END);
    // A file of 4500 bytes with max 4000 is read from offset 500; a shorter one from 0. A failed
    // seek leaves size negative, which the next test catches before seeking again.
    off_t from = size > max ? size - max : 0;
    if (size < 0 || vx::lseek(fd, from, SEEK_SET) != from) {
        printf("lseek error %d\n", int(size));
        vx::close(fd);
        return -2;
    }
    const int wanted = int(size - from);
    ssize_t got = vx::read(fd, buffer, size_t(wanted));
    vx::close(fd);
    if (got != wanted) {
        printf("Failed to Read %d Bytes from \"%s\"\n", wanted, kAmitLogFile);
        return -3;
    }
    buffer[got] = '\0';
    return int(got);
}

int amitHistoryWrite(const char* text, int max)
{
    const size_t length = strlen(text);
    // Opening with O_TRUNC discards the old contents, so text must already hold everything worth
    // keeping.
    const char* tail = length > size_t(max) ? text + length - size_t(max) : text;
    const size_t bytes = strlen(tail);
    int fd = vx::open(kAmitLogFile, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        printf("Can't Open (Creat!) \"%s\" for Writing\n", kAmitLogFile);
        return -1;
    }
    ssize_t wrote = vx::write(fd, tail, bytes);
    (void)vx::ioctl(fd, FIOSYNC, 0); // a short write is reported below
    vx::close(fd);
    if (wrote != ssize_t(bytes)) {
        printf("Failed to Write %d Bytes to \"%s\"\n", int(bytes), kAmitLogFile);
        return -2;
    }
    return int(wrote);
}

int amitHistoryAppend(char* buffer, int max, const char* text)
{
    const size_t room = size_t(max) - 1;
    size_t length = strlen(buffer);
    size_t add = strlen(text);
    // When text alone exceeds the room, its own tail is kept, and the drop below then empties the
    // buffer.
    if (add > room) {
        text += add - room;
        add = room;
    }
    if (length + add > room) {
        // With max 4001, 3999 characters held and 3 to add, drop is 2; the move carries 3997
        // characters plus the terminator, and the result is 4000 long.
        const size_t drop = length + add - room;
        memmove(buffer, buffer + drop, length - drop + 1);
        length -= drop;
    }
    memcpy(buffer + length, text, add + 1);
    return int(length + add);
}

int amitHistoryExtend(const char* text)
{
    std::string buffer(size_t(kAmitHistoryMax) + 1, '\0');
    if (amitHistoryRead(buffer.data(), kAmitHistoryMax) < 0) {
        printf("Error Reading AMIT History\n");
        // A failed read counts as an empty history, so a missing file is created by the write
        // below. The reset discards bytes a partial read may have left.
        buffer[0] = '\0';
    }
    amitHistoryAppend(buffer.data(), kAmitHistoryMax + 1, text);
    int rc = amitHistoryWrite(buffer.c_str(), kAmitHistoryMax);
    if (rc >= 0) {
        printf("AMIT History Updated with \"%s\"\n", text);
    } else {
        printf("No AMIT History Written\n");
    }
    return rc;
}
