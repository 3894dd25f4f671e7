// The appliance's persistent settings: "name value" lines in a small text
// file on the flash disk, read by name as unsigned 32-bit numbers with the
// caller's own default, and rewritten whole on every change. Shared by the
// process entry, the managers' initialisation, the "flash" console command
// and the host management protocol.
#pragma once

#include <ctime>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "ixo/foundation/StatusCode.h"

class FlashConfigData {
public:
    struct nvp {
        std::string name;
        std::string value;
    };

    static constexpr const char* kConfigFile = "/bd0/FlashConfigData";
    // Every rewrite goes here first and is renamed over the settings file
    // once complete, so a crash mid-write leaves the old settings intact.
    static constexpr const char* kConfigFileNew = "/bd0/FlashConfigData.new";
    static constexpr size_t kMaxFileBytes = 4096;

    static const char* const ScaleFactor;
    static const char* const DemoMode;
    static const char* const ClearDisk;
    static const char* const RegionScaleFactor;
    static const char* const AllowHostCommand;
    static const char* const EncryptDiag;
    static const char* const MaxLunSize;
    static const char* const DisplayElm;
    static const char* const NoBgThreads;
    static const char* const DisableAllScavenging;
    static const char* const ReadOnly;
    static const char* const HostReadOnly;
    static const char* const NoHost;
    static const char* const LedDimmingLevel;
    static const char* const DDRMode;
    static const char* const ESXCert;
    static const char* const NetConfigUseDefault;
    static const char* const NetConfigIPAddr0;
    static const char* const NetConfigIPAddr1;
    static const char* const IgnoreResetButton;

    static FlashConfigData* GetInstance();

    // Replaces the entries with those of the file (at most its first
    // kMaxFileBytes). InternalError when the file cannot be opened or
    // examined; an empty or unreadable file gives no entries and Success.
    StatusCode ReadConfigData();
    // Success with `value` set from the first entry of that name;
    // DiskNotPresent, `value` untouched, when there is none; the status of
    // the first load when that fails.
    StatusCode GetValueUint32(const char* name, unsigned long& value);
    // Sets or adds the key and rewrites the file when its text changed
    // (a value of 2^31 or more is stored as a negative number). BadCommand,
    // with nothing changed, for a name that the line format cannot hold.
    StatusCode SetValueUint32(const char* name, unsigned long value);
    // FLASH_WriteFail when the new file cannot be written in full; the old
    // one is then left as it was.
    StatusCode WriteConfigData();
    // Forgets every entry and deletes the file; Success also when there was
    // no file.
    StatusCode DeleteConfigFile();
    // The entries in memory, without loading.
    StatusCode DisplayConfigData(std::ostream& out);

    // Splits one line into name and value; false for a null, empty, comment
    // or all-blank line.
    [[nodiscard]] static bool ParseString(char* line, std::string& name, std::string& value);

private:
    FlashConfigData() = default;

    StatusCode ReadLocked();
    StatusCode WriteLocked();
    StatusCode LoadForUpdate();
    void ParseBuffer(char* buffer);
    nvp* Find(const char* name) const;
    void Clear();

    // Console commands and the host management thread may overlap.
    std::mutex mLock;
    std::vector<nvp*> mEntries;
    bool mLoaded = false;
    time_t mModificationTime = -1;
};

// A setting read as start-up reads its switches: 0 when the key or the file
// is missing.
inline unsigned long flashSettingOrZero(const char* name)
{
    unsigned long value = 0;
    (void)FlashConfigData::GetInstance()->GetValueUint32(name, value); // a failed read leaves the 0
    return value;
}
