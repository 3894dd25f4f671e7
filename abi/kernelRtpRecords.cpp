// Texts and byte-wise readers of the kernel-process records.
#include "abi/kernelRtpRecords.h"

#include <cstdio>

const char* interCorePartitionIdName(UINT32 id)
{
    switch (id) {
    case INTER_CORE_CMD_PARTITION_ID_INVALID:
        return "INTER_CORE_CMD_PARTITION_ID_INVALID";
    case INTER_CORE_CMD_PARTITION_ID_J1:
        return "INTER_CORE_CMD_PARTITION_ID_J1";
    case INTER_CORE_CMD_PARTITION_ID_HLBAT_CACHE:
        return "INTER_CORE_CMD_PARTITION_ID_HLBAT_CACHE";
    case INTER_CORE_CMD_PARTITION_ID_LINUX_DYN_MEM:
        return "INTER_CORE_CMD_PARTITION_ID_LINUX_DYN_MEM";
    case INTER_CORE_CMD_PARTITION_ID_VXWORKS_DYN_MEM:
        return "INTER_CORE_CMD_PARTITION_ID_VXWORKS_DYN_MEM";
    case INTER_CORE_CMD_PARTITION_ID_SGL_MEM:
        return "INTER_CORE_CMD_PARTITION_ID_SGL_MEM";
    default:
        return "Unknown Buffer Source";
    }
}

char* interCoreSglStatusText(UINT32 status, char* text, size_t size)
{
    static const struct {
        UINT32 bit;
        const char* name;
    } kBits[] = {
        {SGL_STATUS_RTP_OUT, "SGL_STATUS_RTP_OUT"},
        {SGL_STATUS_RTP_BACK, "SGL_STATUS_RTP_BACK"},
        {SGL_STATUS_VX_KERNEL_OUT, "SGL_STATUS_VX_KERNEL_OUT"},
        {SGL_STATUS_VX_KERNEL_BACK, "SGL_STATUS_VX_KERNEL_BACK"},
        {SGL_STATUS_LX_IN, "SGL_STATUS_LX_IN"},
        {SGL_STATUS_LX_BACK, "SGL_STATUS_LX_BACK"},
        {SGL_STATUS_LX_DEFERRED, "SGL_STATUS_LX_DEFERRED"},
    };
    if (size == 0) {
        return text;
    }
    text[0] = '\0';
    size_t used = 0;
    for (const auto& b : kBits) {
        if ((status & b.bit) == 0 || used >= size) {
            continue;
        }
        int n = snprintf(text + used, size - used, "%s%s", used == 0 ? "" : " | ", b.name);
        used += n > 0 ? size_t(n) : 0;
    }
    return text;
}

UINT32 qvSgListCount(const volatile qvSgList* list) { return abiLoadLe32(&list->numElem); }

UINT32 qvSgListLength(const volatile qvSgList* list, UINT32 element)
{
    return abiLoadLe32(&list->sgElem[element].length);
}

void* qvSgListBuffer(const volatile qvSgList* list, UINT32 element)
{
    return reinterpret_cast<void*>(uintptr_t(abiLoadLe32(&list->sgElem[element].buf)));
}
