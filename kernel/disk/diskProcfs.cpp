#include "kernel/disk/diskProcfs.h"

#include "kernel/services/oxProcfs.h"

namespace {

// TODO(disk): each file's text from the slot devices; empty until they exist.
int noDrivesFormat(char*, size_t) { return 0; }

} // namespace

int zelkoDiskShowAllIO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    return oxProcfsTextRead(node, operation, buffer, length, position, noDrivesFormat, "zelkoDiskShowAllIO");
}

int zelkoDiskLogAllIO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    return oxProcfsTextRead(node, operation, buffer, length, position, noDrivesFormat, "zelkoDiskLogAllIO");
}

int zelkoDiskSmartAllIO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    return oxProcfsTextRead(node, operation, buffer, length, position, noDrivesFormat, "zelkoDiskSmartAllIO");
}
