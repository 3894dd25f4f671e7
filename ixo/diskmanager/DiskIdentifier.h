// The identity of one physical disk: model, firmware revision and serial
// number in the widths a disk reports them (40, 8 and 20 bytes), with no
// terminator when a text fills its field. Two identities are the same disk
// only when all 68 bytes agree.
#pragma once

#include <cstddef>
#include <iosfwd>

class DiskIdentifier {
public:
    static constexpr size_t kModelSize = 40;
    static constexpr size_t kRevisionSize = 8;
    static constexpr size_t kSerialNumSize = 20;

    // Leaves the fields as they are: set them before reading them.
    DiskIdentifier() {}
    DiskIdentifier(const DiskIdentifier& other) = default;
    DiskIdentifier& operator=(const DiskIdentifier& other) = default;

    void Reset();
    // Each text cut to its field, a shorter one followed by NUL bytes.
    void Initialise(const char* model, const char* revision, const char* serialNum);

    bool operator==(const DiskIdentifier& other) const;
    bool operator!=(const DiskIdentifier& other) const { return !(*this == other); }

    // Each field as a terminated text. A full field is copied into a buffer
    // of the calling thread that stays valid for the next few calls.
    const char* GetModelString() const;
    const char* GetRevisionString() const;
    const char* GetSerialNumString() const;

    char model[kModelSize];
    char revision[kRevisionSize];
    char serialNum[kSerialNumSize];
};
static_assert(sizeof(DiskIdentifier) == 68 && offsetof(DiskIdentifier, revision) == 40 &&
              offsetof(DiskIdentifier, serialNum) == 48);

// Serial number, model and revision, separated by one space, each with
// every white-space character left out.
std::ostream& operator<<(std::ostream& os, const DiskIdentifier& identifier);
