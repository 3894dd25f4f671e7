#include "ixo/debug/SystemDrivePackInfo.h"

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"

// Zeroed before any static initialiser runs.
SYSTEM_DRIVE_PACK_INFO SystemDrivePackInfo{};

namespace {

constexpr UINT32 kBlockShift = 9;
constexpr const char* kNotSet = "NOT SET";

void reportSet(const char* name, UINT64 value, bool alreadySet)
{
    coutTrace << "*** Someone is setting '" << name << "' to '" << value
              << (alreadySet ? "' after it has already been set ***" : "' ***") << std::endl;
}

template <class Field, class Value>
void setValue(Field& field, bool& set, Value value, const char* name)
{
    reportSet(name, value, set);
    field = static_cast<Field>(value);
    set = true;
}

// The flag is read again after the warning: a loader on another thread may
// have set the value meanwhile.
void warnUnset(const bool& set, const char* name, const char* flagText, const char* function)
{
    coutTrace << "\n\n**** Someone is trying to get '" << name << "' before it's been set! ****\n\n" << std::flush;
    if (!set) {
        reportUnaryAssertion(__FILE__, __LINE__, function, flagText);
    }
}

template <class Field>
void clearValue(Field& field, bool& set)
{
    if (set) {
        field = 0;
        set = false;
    }
}

void dumpHex(std::ostream& os, UINT64 value, UINT32 kind)
{
    FormatSaver saver(os);
    os << HexPrint{value, kind};
}

void dumpSize32(std::ostream& os, UINT32 value)
{
    dumpHex(os, value, 2);
    os << " (";
    SizeDumper(value).dump(os, 2) << ")";
}

// One line of the dump: its label, then the value or "NOT SET"; the
// stream's formatting is kept.
template <class Print>
void dumpField(std::ostream& os, const char* label, bool present, Print print)
{
    os << std::endl << label;
    if (!present) {
        os << kNotSet;
        return;
    }
    FormatSaver saver(os);
    print();
}

} // namespace

UINT32 SYSTEM_DRIVE_PACK_INFO::GetZoneSize() const
{
    if (!mZoneSet) {
        warnUnset(mZoneSet, "ZoneSize", "mZoneSet", __func__);
    }
    return mZoneSize;
}

UINT32 SYSTEM_DRIVE_PACK_INFO::GetRegionSize() const
{
    if (!mRegionSet) {
        warnUnset(mRegionSet, "RegionSize", "mRegionSet", __func__);
    }
    return mRegionSize;
}

UINT32 SYSTEM_DRIVE_PACK_INFO::GetClusterSize() const
{
    if (!mClusterSet) {
        warnUnset(mClusterSet, "ClusterSize", "mClusterSet", __func__);
    }
    return mClusterSize;
}

UINT64 SYSTEM_DRIVE_PACK_INFO::GetMaxDefaultLBA() const
{
    if (!mMaxDefaultLBASet) {
        warnUnset(mMaxDefaultLBASet, "MaxDefaultLBA", "mMaxDefaultLBASet", __func__);
    }
    return mMaxDefaultLBA;
}

void SYSTEM_DRIVE_PACK_INFO::SetZoneSize(unsigned long zoneSize)
{
    setValue(mZoneSize, mZoneSet, zoneSize, "ZoneSize");
}

void SYSTEM_DRIVE_PACK_INFO::SetRegionSize(UINT32 regionSize)
{
    setValue(mRegionSize, mRegionSet, regionSize, "RegionSize");
}

void SYSTEM_DRIVE_PACK_INFO::SetMaxDefaultLBA(UINT64 maxDefaultLBA)
{
    setValue(mMaxDefaultLBA, mMaxDefaultLBASet, maxDefaultLBA, "MaxDefaultLBA");
}

void SYSTEM_DRIVE_PACK_INFO::SetBlade(unsigned long blade) { setValue(mBlade, mBladeSet, blade, "Blade"); }

void SYSTEM_DRIVE_PACK_INFO::SetNode(unsigned long node) { setValue(mNode, mNodeSet, node, "Node"); }

void SYSTEM_DRIVE_PACK_INFO::SetClusterSizeBits(UINT32 bits)
{
    reportSet("ClusterSizeBits", bits, mClusterSet);
    mClusterSizeBits = bits;
    mClusterSize = 1u << bits;
    mClusterSectors = mClusterSize >> kBlockShift;
    mClusterSet = true;
    IXO_ASSERT_CMP("mClusterSizeBits", mClusterSizeBits, >=, "(9)", kBlockShift);
    mClusterSectorBits = mClusterSizeBits - kBlockShift;
}

void SYSTEM_DRIVE_PACK_INFO::ClearZoneSize() { clearValue(mZoneSize, mZoneSet); }

void SYSTEM_DRIVE_PACK_INFO::ClearRegionSize() { clearValue(mRegionSize, mRegionSet); }

void SYSTEM_DRIVE_PACK_INFO::ClearClusterSizeBits()
{
    if (!mClusterSet) {
        return;
    }
    mClusterSizeBits = 0;
    mClusterSize = 0;
    mClusterSectors = 0;
    mClusterSectorBits = 0;
    mClusterSet = false;
}

std::ostream& SYSTEM_DRIVE_PACK_INFO::Dump(std::ostream& os) const
{
    dumpField(os, " ZoneSize        : ", mZoneSet, [&] { dumpSize32(os, mZoneSize); });
    // Keyed on the value rather than the flag: a region size of 0 is no
    // usable geometry even when it was set.
    dumpField(os, " RegionSize      : ", mRegionSize != 0, [&] { dumpSize32(os, GetRegionSize()); });
    dumpField(os, " ClusterSize     : ", mClusterSet, [&] { dumpSize32(os, mClusterSize); });
    dumpField(os, " MAX_DEFAULT_LBA : ", mMaxDefaultLBASet, [&] {
        dumpHex(os, mMaxDefaultLBA, 4);
        os << " (~";
        SizeDumper(mMaxDefaultLBA << kBlockShift).dump(os, 2) << ")";
    });
    dumpField(os, " Blade Number    : ", mBladeSet, [&] { os << std::dec << mBlade; });
    dumpField(os, " Node Number     : ", mNodeSet, [&] { os << std::dec << mNode; });
    return os << std::endl << std::endl;
}
