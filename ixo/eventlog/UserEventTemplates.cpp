// The English templates and the severities of the user events, one row
// per event id: the messages the appliance's owner reads.
#include <iterator>

#include "ixo/eventlog/UserEventString.h"

namespace {

struct UserEvent {
    int id;
    // 0, 1 or 2 in rising gravity; kNoSeverity for none.
    int severity;
    const char* text;
};

constexpr int kNoSeverity = -1;

constexpr UserEvent kUserEvents[] = {
    {0, kNoSeverity, "Message not translatable due to Zelko Scopeline or the firmware being out of date."},
    {100, 0, "The Zelko has been powered on. Firmware version: {VERSION}"},
    {101, 1, "The Zelko has been powered off via switch."},
    {102, 0, "The Zelko has been rebooted."},
    {103, 2, "The Zelko has unexpectedly lost power."},
    {104, 2, "An internal error has been detected."},
    {105, 0, "The Zelko was on battery backup for {TIME} (hhh:mm), Max={MAX_TIME}, Total={TOTAL_TIME}, Cycles={CYCLES}"},
    {106, 0, "The Zelko has been shutdown safely via Scopeline."},
    {125, 0, "Uptime: {UPTIME}, Free Space: {FREE_SPACE} ({FREE_PERC}%), Used Space: {USED_SPACE} ({USED_PERC}%)"},
    {200, 0, "Drive inserted into bay {SLOT_NUMBER}."},
    {201, 1, "Drive removed from bay {SLOT_NUMBER}."},
    {204, 1, "Drive in bay {SLOT_NUMBER} has been power-cycled by Zelko."},
    {210, 2, "Drive in bay {SLOT_NUMBER} encountered an error during insertion."},
    {211, 2, "Drive in bay {SLOT_NUMBER} encountered an error. (channel failure)"},
    {212, 2, "Drive in bay {SLOT_NUMBER} not detected and there are too many drives missing from the Zelko."},
    {216, 1, "Drive in bay {SLOT_NUMBER} reached a critical temperature. ({DISK_TEMP}C)"},
    {217, 2, "Drive in bay {SLOT_NUMBER} is unusable due to bad blocks."},
    {218, 2, "Drive in bay {SLOT_NUMBER} failed qualification and cannot be used."},
    {219, 2, "Critical drive missing, unable to load."},
    {221, 2, "Unable to load disk pack due to drives from more than one disk pack being present."},
    {222, 0, "Bay {SLOT_NUMBER} contains serial number: {SERIAL_NUMBER}, capacity: {CAPACITY}"},
    {223, 0, "Adding {SERIAL_NUMBER} in bay {SLOT_NUMBER} to the disk pack. Capacity: {CAPACITY}"},
    {224, 2, "Failed to add {SERIAL_NUMBER} in bay {SLOT_NUMBER} to the disk pack."},
    {225, 0, "Drive in bay {SLOT_NUMBER} with serial number {SERIAL_NUMBER} is being used as a cache drive."},
    {227, 2, "The disk pack layout is incompatible with this Zelko or firmware version."},
    {228, 2, "Rebooted because a required drive is missing."},
    {229, 2, "Drive in bay {SLOT_NUMBER} with serial number {SERIAL_NUMBER} has failed."},
    {230, 0, "User has disabled drive spin-down."},
    {231, 0, "User has set drive spin-down to {MINUTES} minutes."},
    {232, 2, "Drive in bay {SLOT_NUMBER} has been power-cycled and was critical to Zelko functionality. This action required a reboot."},
    {233, 2, "Drive in bay {SLOT_NUMBER} caused a significant drop in system write performance."},
    {500, 1, "Volume {LUN_NUMBER} deleted."},
    {501, 0, "Space reclamation for volume {LUN_NUMBER} completed successfully."},
    {502, 2, "Volume {LUN_NUMBER} has an unsupported block size of {BLOCK_SIZE}."},
    {503, 0, "Volume {LUN_NUMBER} is being created with a size of {SIZE}."},
    {504, 2, "Failed to create volume {LUN_NUMBER} with a size of {SIZE}."},
    {505, 0, "Volume {LUN_NUMBER} created with a size of {SIZE}."},
    {506, kNoSeverity, "Backup volume {LUN_NUMBER} created with a size of {SIZE}."},
    {520, 0, "A file system ({FS_TYPE}) created on volume {LUN_NUMBER}."},
    {521, 0, "A file system ({FS_TYPE}) found on volume {LUN_NUMBER}."},
    {522, 1, "A file system ({FS_TYPE}) deleted on volume {LUN_NUMBER}."},
    {540, 1, "A {PARTITION_TYPE} partition on volume {LUN_NUMBER} at {LBA} is unhealthy and being ignored."},
    {610, 0, "Starting metadata health-check scan."},
    {611, 0, "Resuming metadata health-check scan."},
    {612, 0, "Completed metadata health-check scan successfully."},
    {650, 0, "Creating or recreating a new disk pack by user request."},
    {651, 0, "Renamed disk pack from {PREVIOUS_NAME} to {NEW_NAME}."},
    {652, 0, "Uploading diagnostics."},
    {653, 0, "Updating firmware."},
    {654, 0, "Dual disk redundancy enabled."},
    {655, 2, "Shutting down Zelko to protect your data due to very high temperatures!"},
    {656, 0, "Dual disk redundancy disabled."},
    {657, 0, "Creating or recreating a new disk pack automatically."},
    {670, 1, "Data protection started."},
    {671, 0, "Data protection finished."},
    {1500, 0, "The {APP} app has been installed."},
    {1501, 0, "The {APP} app has been updated."},
    {1502, 0, "The {APP} app has been uninstalled."},
    {1503, 0, "The {APP} app has been started."},
    {1504, 1, "The {APP} app has been stopped."},
    {1603, 0, "Admin account has been created as {USER}."},
    {1604, 1, "Your Zelko is now in read-only mode."},
    {1605, 1, "Attempting to repair your file system."},
    {1606, 1, "Forcing an attempt to repair your file system."},
    {1608, 1, "Domain configuration updated: Domain={DOMAIN}, User={USER}, Type={CONFIGTYPE}"},
    {1611, 0, "Share updated: Share={SHARE}, User={USER}, Access={ACCESS}"},
    {1612, 0, "Share '{FROM}' renamed to '{TO}'."},
    {1613, 0, "Share '{SHARE}' created."},
    {1614, 1, "Share '{SHARE}' deleted."},
    {1615, 0, "Share '{SHARE}' size changed from {FROM} to {TO}."},
    {1616, 1, "User '{USER}' password changed."},
    {1617, 0, "User '{USER}' created."},
    {1618, 1, "User '{USER}' deleted."},
    {1619, 1, "Domain type changed from '{FROM}' to '{TO}'."},
    {1620, 1, "Domain name changed from '{FROM}' to '{TO}'."},
    {1621, 1, "Domain user changed from '{FROM}' to '{TO}'."},
    {1622, 1, "Domain user password changed."},
    {1623, 1, "Admin user name changed from '{FROM}' to '{TO}'."},
    {1624, 1, "Admin user password changed."},
    {1625, 0, "Time machine enabled for share '{SHARE}'."},
    {1626, 0, "Time machine disabled for share '{SHARE}'."},
    {1641, 2, "The device failed to start. Storage startup failed."},
    {1642, 2, "The device failed to start. Storage initialization failed."},
    {1643, 2, "The device failed to start. File sharing configuration failed."},
};
static_assert(std::size(kUserEvents) == 84);

} // namespace

uel::TemplateMap uel::UEL_English()
{
    TemplateMap templates;
    for (const UserEvent& event : kUserEvents) {
        templates.emplace(event.id, event.text);
    }
    return templates;
}

const std::map<int, int>& uel::severities::get()
{
    static const std::map<int, int> cache = [] {
        std::map<int, int> table;
        for (const UserEvent& event : kUserEvents) {
            if (event.severity != kNoSeverity) {
                table.emplace(event.id, event.severity);
            }
        }
        return table;
    }();
    return cache;
}

int uel::severities::get(int id)
{
    const std::map<int, int>& table = get();
    auto found = table.find(id);
    return found != table.end() ? found->second : 0;
}
