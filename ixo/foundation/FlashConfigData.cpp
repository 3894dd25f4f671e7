// The flash settings file and its console command "flash".
#include "ixo/foundation/FlashConfigData.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FileHold.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/ioLib.h"

const char* const FlashConfigData::ScaleFactor = "scalefactor";
const char* const FlashConfigData::DemoMode = "demomode";
const char* const FlashConfigData::ClearDisk = "cleardisk";
const char* const FlashConfigData::RegionScaleFactor = "regionscalefactor";
const char* const FlashConfigData::AllowHostCommand = "allowhostcommand";
const char* const FlashConfigData::EncryptDiag = "encryptdiag";
const char* const FlashConfigData::MaxLunSize = "maxlunsize";
const char* const FlashConfigData::DisplayElm = "displayelm";
const char* const FlashConfigData::NoBgThreads = "nobgthreads";
const char* const FlashConfigData::DisableAllScavenging = "noscavenging";
const char* const FlashConfigData::ReadOnly = "readonly";
const char* const FlashConfigData::HostReadOnly = "hreadonly";
const char* const FlashConfigData::NoHost = "nohost";
const char* const FlashConfigData::LedDimmingLevel = "leddimminglevel";
const char* const FlashConfigData::DDRMode = "ddrmode";
const char* const FlashConfigData::ESXCert = "esxcert";
const char* const FlashConfigData::NetConfigUseDefault = "netconfigusedefault";
const char* const FlashConfigData::NetConfigIPAddr0 = "netconfigipaddr0";
const char* const FlashConfigData::NetConfigIPAddr1 = "netconfigipaddr1";
const char* const FlashConfigData::IgnoreResetButton = "ignoreresetbutton";

namespace {

// A name is written as the start of its line and ends at the first blank:
// one that is empty, holds a blank or a line end, or starts as a comment
// would read back as something else, or as another key.
bool WritableName(const char* name)
{
    return name != nullptr && name[0] != '\0' && name[0] != '#' && strpbrk(name, " \n") == nullptr;
}

void SyncVolume()
{
    FileHold volume(vx::open("/bd0", O_RDONLY));
    if (volume.ok()) {
        (void)vx::ioctl(volume.fd(), FIOSYNC); // the file was written; a sync is only sooner
    }
}

} // namespace

FlashConfigData* FlashConfigData::GetInstance()
{
    // Never destroyed: console and host threads may still use it at exit.
    static FlashConfigData* instance = new FlashConfigData;
    return instance;
}

void FlashConfigData::Clear()
{
    for (nvp* entry : mEntries) {
        delete entry;
    }
    mEntries.clear();
}

bool FlashConfigData::ParseString(char* line, std::string& name, std::string& value)
{
    if (line == nullptr || line[0] == '\0' || line[0] == '#') {
        return false;
    }
    while (*line == ' ') {
        ++line;
    }
    if (*line == '\0') {
        return false;
    }
    char* blank = strchr(line, ' ');
    if (blank == nullptr) {
        name = line;
        value.clear();
        return true;
    }
    name.assign(line, blank);
    value = blank + 1;
    return true;
}

void FlashConfigData::ParseBuffer(char* buffer)
{
    char* line = buffer;
    for (;;) {
        char* end = strchr(line, '\n');
        if (end != nullptr) {
            *end = '\0';
        }
        std::string name;
        std::string value;
        if (ParseString(line, name, value)) {
            mEntries.push_back(new nvp{name, value});
        }
        if (end == nullptr) {
            return;
        }
        line = end + 1;
    }
}

StatusCode FlashConfigData::ReadConfigData()
{
    std::lock_guard<std::mutex> hold(mLock);
    return ReadLocked();
}

StatusCode FlashConfigData::ReadLocked()
{
    Clear();
    mLoaded = true;
    FileHold file(vx::open(kConfigFile, O_RDONLY));
    if (!file.ok()) {
        printf("Unable to open the FlashConfigFile: %s\n", kConfigFile);
        return StatusCode::InternalError;
    }
    struct stat status {};
    if (vx::fstat(file.fd(), &status) != OK) {
        return StatusCode::InternalError;
    }
    mModificationTime = status.st_mtime;
    char buffer[kMaxFileBytes + 1] = {};
    ssize_t got = vx::read(file.fd(), buffer, kMaxFileBytes);
    if (got == 0) {
        printf("Unable to read any data from FlashConfigFile: %s\n", kConfigFile);
        return StatusCode::Success;
    }
    if (got < 0) {
        printf("Error reading data from FlashConfigFile: %s, %s\n", kConfigFile, strerror(errno));
        return StatusCode::Success;
    }
    ParseBuffer(buffer);
    return StatusCode::Success;
}

FlashConfigData::nvp* FlashConfigData::Find(const char* name) const
{
    for (nvp* entry : mEntries) {
        if (entry->name == name) {
            return entry;
        }
    }
    return nullptr;
}

StatusCode FlashConfigData::GetValueUint32(const char* name, unsigned long& value)
{
    std::lock_guard<std::mutex> hold(mLock);
    if (!mLoaded) {
        StatusCode loaded = ReadLocked();
        if (loaded.failed()) {
            return loaded;
        }
    }
    const nvp* entry = Find(name);
    if (entry == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    value = strtoul(entry->value.c_str(), nullptr, 10);
    return StatusCode::Success;
}

// Another writer may have changed the file since it was read: its time
// decides whether the entries in memory are still the file's.
StatusCode FlashConfigData::LoadForUpdate()
{
    struct stat status {};
    if (vx::stat(kConfigFile, &status) != OK || status.st_mtime != mModificationTime) {
        mLoaded = false;
    }
    return mLoaded ? StatusCode(StatusCode::Success) : ReadLocked();
}

StatusCode FlashConfigData::SetValueUint32(const char* name, unsigned long value)
{
    if (!WritableName(name)) {
        return StatusCode::BadCommand;
    }
    std::lock_guard<std::mutex> hold(mLock);
    StatusCode result = LoadForUpdate();
    char text[16];
    snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    nvp* entry = Find(name);
    if (entry != nullptr && entry->value == text) {
        return result;
    }
    if (entry != nullptr) {
        entry->value = text;
    } else {
        mEntries.push_back(new nvp{name, text});
    }
    return WriteLocked();
}

StatusCode FlashConfigData::WriteConfigData()
{
    std::lock_guard<std::mutex> hold(mLock);
    return WriteLocked();
}

StatusCode FlashConfigData::WriteLocked()
{
    std::string text;
    for (const nvp* entry : mEntries) {
        text += entry->name + " " + entry->value + "\n";
    }
    bool written = false;
    {
        FileHold file(vx::open(kConfigFileNew, O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (!file.ok()) {
            printf("Unable to open the FlashConfigFile for write: %s\n", kConfigFile);
            return StatusCode::FLASH_WriteFail;
        }
        written = vx::write(file.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  vx::ioctl(file.fd(), FIOSYNC) == OK;
    }
    if (!written || vx::rename(kConfigFileNew, kConfigFile) != OK) {
        printf("Unable to write the FlashConfigFile: %s, %s\n", kConfigFile, strerror(errno));
        vx::remove(kConfigFileNew);
        return StatusCode::FLASH_WriteFail;
    }
    SyncVolume();
    printf("WriteConfigData: FlashConfigData is updated.\n");
    return StatusCode::Success;
}

StatusCode FlashConfigData::DeleteConfigFile()
{
    std::lock_guard<std::mutex> hold(mLock);
    Clear();
    mLoaded = false;
    if (vx::remove(kConfigFile) == OK || errno == ENOENT) {
        return StatusCode::Success;
    }
    coutTrace << "Unexpected error code trying to unlink " << kConfigFile << std::endl;
    return StatusCode::InternalError;
}

StatusCode FlashConfigData::DisplayConfigData(std::ostream& out)
{
    std::lock_guard<std::mutex> hold(mLock);
    out << "Flash Configuration Values" << std::endl << std::endl;
    for (const nvp* entry : mEntries) {
        out << entry->name << ": " << entry->value << std::endl;
    }
    out << std::endl;
    return StatusCode::Success;
}

namespace {

constexpr const char* kHelpTexts[] = {
    "scalefactor <val> - sets the total capacity scaling factor when used with demomode",
    "demomode <0|1>- system will go to demomode next boot if cleardisk button pressed",
    "regionscalefactor <val> - scale factor for size of regions - set in demomode",
    "allowhostcommand <0|1>- allow host to send debugging command over USB",
    "encryptdiag <0|1> - controls whether diags are encrypted or not",
    "maxlunsize <val> - max LUN size in TiB system will export to host",
    "nobgthreads <0|1> - Suspend all background threads at startup (CS, DS, LM)",
    "readonly <0|1> - prevent writes to disk",
    "hreadonly <0|1> - throw away writes from the host",
    "displayelm <0|1> - display ELM on diskpack load",
    "nohost <0|1> - don't bring up host connection",
    "leddimminglevel <1 - 200> - LED dimming level",
    "esxcert <0|1> - enable/disable ESX certification mode",
    "noscavenging <0|1> - enable/disable cluster scavenging ",
};

bool IsVerb(const char* word, const char* verb) { return strncmp(word, verb, strlen(verb)) == 0; }

void PrintHelpTexts(std::ostream& out)
{
    for (const char* text : kHelpTexts) {
        out << text << std::endl;
    }
    out << std::endl;
}

void GetCommand(const char* name, std::ostream& out)
{
    unsigned long value = 0;
    if (FlashConfigData::GetInstance()->GetValueUint32(name, value).ok()) {
        out << "Flash value " << name << ": " << value << std::endl;
    } else {
        out << "Flash value " << name << " not known" << std::endl;
    }
}

void SetCommand(const char* name, const char* typed, std::ostream& out)
{
    const StatusCode result = FlashConfigData::GetInstance()->SetValueUint32(name, strtoul(typed, nullptr, 10));
    if (result.failed()) {
        out << "Flash value " << name << " not set: " << result << std::endl;
        return;
    }
    out << "Set Flash value " << name << " to " << typed << std::endl;
}

int FlashCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc == 2 && IsVerb(argv[1], "dump")) {
        (void)FlashConfigData::GetInstance()->DisplayConfigData(out); // printing cannot fail
        return 0;
    }
    if (argc == 2 && IsVerb(argv[1], "list")) {
        PrintHelpTexts(out);
        return 0;
    }
    if (argc == 3 && IsVerb(argv[1], "get")) {
        GetCommand(argv[2], out);
        return 0;
    }
    if (argc == 4 && IsVerb(argv[1], "set")) {
        SetCommand(argv[2], argv[3], out);
        return 0;
    }
    if (argc >= 2 && argc <= 4) {
        out << std::endl << "command not understood" << std::endl;
    }
    out << "flash [dump | set | get | list] <name> <val> \n" << std::endl;
    return -1;
}

ConsoleCommand flashCommand("flash", "commands to set flash variables", FlashCommandHandler, "", false);

} // namespace
