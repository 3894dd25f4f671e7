/*
 * Fills, compares and prints the fixed-width identity of a disk. Initialise cuts or pads the texts
 * into their fields, the getters hand them out as C strings through one helper, and the stream
 * operator prints what the getters return.
 */
#include "ixo/diskmanager/DiskIdentifier.h"

#include <cctype>
#include <cstring>
#include <ostream>

#include "ixo/foundation/BoundedCopy.h"

namespace {

// Full fields are copied here with their terminator; a few at a time stay
// valid, so that one statement may print several identities.
constexpr unsigned kTextBuffers = 8;

const char* terminated(const char* field, size_t width)
{
    // A NUL within the width lets the field be used in place. The search stops at the width, so a
    // full 8-byte revision does not run on into the serial number behind it.
    if (memchr(field, '\0', width) != nullptr) {
        return field;
    }
    // Sized for the widest field, the 40-byte model; the ninth full field on one thread reuses the
    // first buffer.
    thread_local char buffers[kTextBuffers][DiskIdentifier::kModelSize + 1];
    thread_local unsigned next = 0;
    char* text = buffers[next];
    next = (next + 1) % kTextBuffers;
    memcpy(text, field, width);
    text[width] = '\0';
    return text;
}

void printWithoutSpaces(std::ostream& os, const char* text)
{
    for (; *text != '\0'; ++text) {
        // isspace is undefined for negative values, which a plain char may hold.
        if (isspace(static_cast<unsigned char>(*text)) == 0) {
            os << *text;
        }
    }
}

} // namespace

void DiskIdentifier::Reset() { memset(this, 0, sizeof *this); }

void DiskIdentifier::Initialise(const char* modelText, const char* revisionText, const char* serialNumText)
{
    boundedCopy(model, modelText, kModelSize);
    boundedCopy(revision, revisionText, kRevisionSize);
    boundedCopy(serialNum, serialNumText, kSerialNumSize);
}

bool DiskIdentifier::operator==(const DiskIdentifier& other) const { return memcmp(this, &other, sizeof *this) == 0; }

const char* DiskIdentifier::GetModelString() const { return terminated(model, kModelSize); }

const char* DiskIdentifier::GetRevisionString() const { return terminated(revision, kRevisionSize); }

const char* DiskIdentifier::GetSerialNumString() const { return terminated(serialNum, kSerialNumSize); }

std::ostream& operator<<(std::ostream& os, const DiskIdentifier& identifier)
{
    printWithoutSpaces(os, identifier.GetSerialNumString());
    os << ' ';
    printWithoutSpaces(os, identifier.GetModelString());
    os << ' ';
    printWithoutSpaces(os, identifier.GetRevisionString());
    return os;
}
