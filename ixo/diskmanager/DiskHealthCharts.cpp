// The SMART page summary and attribute table, and the text charts of the
// disks' temperature and utilisation histories.
#include "ixo/diskmanager/DiskHealthCharts.h"

#include <algorithm>
#include <iomanip>

namespace {

constexpr unsigned kHistoryLength = DiskManager::kHistoryLength;

// After the revision word, 30 attribute entries of 12 bytes.
constexpr unsigned kSmartEntries = 30;
constexpr unsigned kSmartEntryBytes = 12;
constexpr unsigned kSmartFirstEntry = 2;
// Pages of this revision carry the temperature in the raw value.
constexpr UINT8 kSmartRawTemperatureRevision = 16;

constexpr UINT8 kAttrRawReadErrorRate = 1;
constexpr UINT8 kAttrReallocatedSectors = 5;
constexpr UINT8 kAttrTemperature = 194;
constexpr UINT8 kAttrUncorrectable = 198;
constexpr UINT8 kAttrAirflowTemperature = 190;

struct SmartEntry {
    UINT8 id;
    UINT8 flags;
    UINT8 current;
    UINT8 worst;
    const UINT8* raw; // six bytes, then the reserved byte
};

SmartEntry smartEntry(const UINT8* page, unsigned index)
{
    const UINT8* e = page + kSmartFirstEntry + index * kSmartEntryBytes;
    return SmartEntry{e[0], e[1], e[3], e[4], e + 5};
}

// The temperature of attribute 194 as the page's revision carries it.
UINT8 smartTemperature(const UINT8* page, const SmartEntry& entry)
{
    return page[0] == kSmartRawTemperatureRevision ? entry.raw[0] : entry.current;
}

// One chart row: the level, a frame, one mark per sample from the oldest
// (at `index`) to the newest, the frame and the level again.
void chartRow(std::ostream& os, const UINT8* samples, unsigned count, int index, unsigned level, bool dashes)
{
    os << std::setw(10) << level << std::setw(0) << "|";
    for (unsigned i = 0; i < count; ++i) {
        const UINT8 sample = samples[(static_cast<unsigned>(index) + i) % count];
        os << (sample >= level ? '#' : dashes ? '-' : ' ');
    }
    os << "|" << level << std::endl;
}

void chartFooter(std::ostream& os, unsigned count, const char* labels)
{
    const std::string blanks(10, ' ');
    os << blanks << "+" << std::string(count, '-') << "+" << std::endl;
    os << blanks;
    for (unsigned column = 0; column <= count; column += 10) {
        os << (column == 0 ? "|" : std::string(9, ' ') + "|");
    }
    os << std::endl << labels << std::endl << std::endl;
}

constexpr const char* kUtilizationLabels =
    "       -60mins   -55mins   -50mins   -45mins   -40mins   -35mins   -30mins   -25mins   -20mins   -15mins"
    "   -10mins    -5mins     Now";
constexpr const char* kTemperatureLabels =
    "      -600mins  -550mins  -500mins  -450mins  -400mins  -350mins  -300mins  -250mins  -200mins  -150mins"
    "  -100mins   -50mins     Now";

// How an attribute's display value is measured: from 100 at first, from
// the attribute's own scale (200 or 253) once its value shows it.
enum class BaseRule { None, ScaleByValue, Scale253, Fixed200 };

struct SmartAttributeName {
    UINT8 id;
    const char* name;
    const char* worstLabel; // null: no worst value shown
    BaseRule rule;
};

constexpr SmartAttributeName kSmartNames[] = {
    {1, "Raw Error Rate (", ", Worst rate = ", BaseRule::ScaleByValue},
    {2, "Throughput Performance (", ", Worst rate = ", BaseRule::ScaleByValue},
    {3, "Spin-up Time (", ", Worst time = ", BaseRule::Scale253},
    {4, "Start/Stop Count (", ", Worst rate = ", BaseRule::Scale253},
    {5, "Re-allocated Sectors (", nullptr, BaseRule::ScaleByValue},
    {10, "Spin Retry Count (", ", Worst count = ", BaseRule::Scale253},
    {196, "Reallocation Event Count (", ", Worst count = ", BaseRule::ScaleByValue},
    {197, "Pending Sector Count (", ", Worst count = ", BaseRule::ScaleByValue},
    {198, "Uncorrectable Sector Count (", ", Worst count = ", BaseRule::ScaleByValue},
    {199, "DMA CRC Error Count (", ", Worst count = ", BaseRule::Fixed200},
    {200, "Write Error Rate (", ", Worst rate = ", BaseRule::ScaleByValue},
    {201, "Soft Read Error Rate (", ", Worst rate = ", BaseRule::ScaleByValue},
    {202, "Data Address Mark Errors (", ", Worst count = ", BaseRule::ScaleByValue},
};

const SmartAttributeName* smartName(UINT8 id)
{
    for (const SmartAttributeName& name : kSmartNames) {
        if (name.id == id) {
            return &name;
        }
    }
    return nullptr;
}

constexpr unsigned kScaledAttributesTracked = 4;

// The display base of one entry; counts the entries found on the 253 scale.
unsigned smartBase(BaseRule rule, UINT8 current, unsigned& counter)
{
    unsigned base = counter < kScaledAttributesTracked ? 100 : 253;
    if (rule == BaseRule::Fixed200) {
        return 200;
    }
    if (counter >= kScaledAttributesTracked || current <= 100 || rule == BaseRule::None) {
        return base;
    }
    if (rule == BaseRule::ScaleByValue && current <= 200) {
        return 200;
    }
    ++counter;
    return 253;
}

void printRawEntry(std::ostream& os, const SmartEntry& e, UINT16 display)
{
    os << std::hex << " 0x" << unsigned(e.id) << " : 0x" << unsigned(e.flags) << " - 0x" << unsigned(e.current)
       << std::dec << " (" << display << ") : 0x" << std::hex << unsigned(e.worst);
    for (unsigned i = 0; i <= 6; ++i) {
        os << ", 0x" << unsigned(e.raw[i]);
    }
    os << std::dec << std::endl;
}

} // namespace

int printSmartAttributePage(std::ostream& os, int slot, const UINT8* page, int verbosity, const std::string& model)
{
    os << "--- Disk " << slot << " - SMART ATTRIBUTES ver: " << unsigned(page[0]) << "  Model " << model << std::endl;
    int temperature = -1;
    unsigned counter = 0;
    for (unsigned i = 0; i < kSmartEntries; ++i) {
        const SmartEntry e = smartEntry(page, i);
        if (e.id == 0) {
            continue;
        }
        const SmartAttributeName* name = smartName(e.id);
        const BaseRule rule = e.id == kAttrTemperature || e.id == kAttrAirflowTemperature ? BaseRule::None
                              : name != nullptr                                           ? name->rule
                                                                                          : BaseRule::ScaleByValue;
        const unsigned base = smartBase(rule, e.current, counter);
        const UINT16 display = static_cast<UINT16>(base - e.current);
        const UINT16 worstDisplay = static_cast<UINT16>(base - e.worst);
        if (e.id == kAttrTemperature) {
            const bool raw = page[0] == kSmartRawTemperatureRevision;
            temperature = smartTemperature(page, e);
            os << "Temperature = " << temperature << "C - Range " << unsigned(raw ? e.raw[2] : e.raw[0]) << " - "
               << unsigned(raw ? e.raw[4] : e.worst) << std::endl;
        } else if (e.id == kAttrAirflowTemperature) {
            os << "Airflow Temperature = " << unsigned(e.current) << "C - Range " << unsigned(e.raw[0]) << " - "
               << unsigned(e.worst) << " : 0x" << std::hex << unsigned(e.flags) << std::dec << std::endl;
        } else if (name != nullptr && (verbosity != 0 || display != 0)) {
            os << name->name << (e.flags & 1) << ") = " << display;
            if (name->worstLabel != nullptr) {
                os << name->worstLabel << worstDisplay;
            }
            os << std::endl;
        }
        if (verbosity >= 2) {
            printRawEntry(os, e, display);
        }
    }
    return temperature;
}

UINT8 smartWearFigure(UINT8 current)
{
    if (current <= 100) {
        return static_cast<UINT8>(100 - current);
    }
    return static_cast<UINT8>(current <= 200 ? 200 - current : 253 - current);
}

diskSmartInfo summarizeSmartPage(const UINT8* page, bool& haveTemperature)
{
    diskSmartInfo info{};
    haveTemperature = false;
    // Every entry counts, whatever its place on the page.
    for (unsigned i = 0; i < kSmartEntries; ++i) {
        const SmartEntry entry = smartEntry(page, i);
        switch (entry.id) {
        case kAttrTemperature:
            info.temperature = smartTemperature(page, entry);
            haveTemperature = true;
            break;
        case kAttrRawReadErrorRate:
            info.rawReadErrorRate = smartWearFigure(entry.current);
            break;
        case kAttrReallocatedSectors:
            info.reallocatedSectors = smartWearFigure(entry.current);
            break;
        case kAttrUncorrectable:
            info.uncorrectableSectors = smartWearFigure(entry.current);
            break;
        default:
            break;
        }
    }
    return info;
}

void dumpUtilizationChart(std::ostream& os, unsigned slot, const UINT8* samples, int index)
{
    os << "Dumping disk utilization history for slot " << slot << ":" << std::endl << std::endl;
    for (unsigned level = 100; level >= 5; level -= 5) {
        chartRow(os, samples, kHistoryLength, index, level, level % 25 == 0);
    }
    chartFooter(os, kHistoryLength, kUtilizationLabels);
}

void dumpTemperatureChart(std::ostream& os, const UINT8* samples, int index)
{
    os << "Dumping max disk temperature history:" << std::endl << std::endl;
    const unsigned highest = *std::max_element(samples, samples + kHistoryLength);
    unsigned lowest = highest;
    for (unsigned i = 0; i < kHistoryLength; ++i) {
        if (samples[i] != 0) {
            lowest = std::min<unsigned>(lowest, samples[i]);
        }
    }
    const unsigned step = highest == 0 ? 1 : std::max(1u, (highest - lowest + 19) / 20);
    os << "Minimum=" << lowest << "  Maximum=" << highest << std::endl
       << std::endl
       << "Max Disk Temperature Plot (C):" << std::endl
       << std::endl;
    for (unsigned row = 1; row <= 21; ++row) {
        const unsigned level = lowest + (21 - row) * step;
        if (level == 0) {
            break;
        }
        chartRow(os, samples, kHistoryLength, index, level, level % 10 == 0 && row <= 17);
    }
    chartFooter(os, kHistoryLength, kTemperatureLabels);
}
