/*
 * Turns LED requests into ioctl calls on the register device. The slot and power setters only
 * store a colour pair in atomics and give a semaphore; LEDLoop, in its own thread, takes it,
 * compares the pairs and writes one colour of each, changing phase while any pair differs.
 * Sequencer and single-LED requests bypass the thread and leave the stored colours alone.
 * Initialize has to run first, since it creates the semaphore and thread and opens the descriptor
 * that the other calls use. The console commands at the end dump the state and drive LEDs by hand.
 */
#include "ixo/system/LEDMan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "abi/ixoRegisterRecords.h"
#include "abi/objectNames.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/ioLib.h"

namespace {

Trace ledmanTraceVRBHFlow("ledman", "vrbh", "flow", false);
Trace ledmanTraceVRBMFlow("ledman", "vrbm", "flow", false);
Trace ledmanTraceVRBLFlow("ledman", "vrbl", "flow", false);
Trace ledmanTraceErrorFlow("ledman", "error", "flow", true);

// The device handles the legacy code like its power LED command.
constexpr UINT32 kPowerColorCommand = zelko::abi::IXO_IOCTL_SET_POWER_LED_LEGACY_2006;

// Replaces one slot's two bits and keeps the others. For word 0xFFF, slot 2 and colour 1 the shift
// is 4: clearing 0x30 leaves 0xFCF, and or-ing in 0x10 gives 0xFDF.
UINT32 withSlotField(UINT32 word, UINT8 slot, UINT8 color)
{
    // The slot must stay below 16, because shifting a 32-bit word by 32 or more is undefined.
    const unsigned shift = 2u * slot;
    return (word & ~(3u << shift)) | (static_cast<UINT32>(color & 3u) << shift);
}

} // namespace

LEDMan* LEDMan::GetInstance()
{
    static LEDMan* instance = new LEDMan;
    return instance;
}

// The thread is started before the device is opened, which is why LEDLoop and UpdatePowerLED test
// mFd themselves. A missing semaphore or thread is only traced; the result speaks for the device
// alone.
StatusCode LEDMan::Initialize()
{
    // Without this a second call would turn the stored slot colours back to off and open the
    // device again.
    if (mInitialized) {
        return StatusCode::Success;
    }
    // Six slots of two bits make the twelve bits of 0xFFF, each slot holding 3, which is off.
    slotsColor1 = slotsColor1 | kAllSlotsOff;
    slotsColor2 = slotsColor2 | kAllSlotsOff;
    ledBlinkState = true;
    mLastPowerColor = kPowerColorNotSet;
    mFd = -1;
    powerColor1 = kPowerColorNotSet;
    powerColor2 = kPowerColorNotSet;
    // A negative period means steady colours, and LEDLoop then waits without a time-out.
    mFlashingPeriod = -1;
    // A repeated set-up after a failed open keeps the semaphore and thread
    // it already has. Without a semaphore the thread would spin, so it is
    // not created: the colours are then stored and never written.
    if (mWakeSem == nullptr) {
        // Created empty, so the thread's first take blocks until a setter gives it.
        mWakeSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    }
    if (mWakeSem == nullptr) {
        ledmanTraceErrorFlow << "LEDMain: init failed." << std::endl;
    }
    // The thread id is tested so that a repeated set-up does not start a second thread on the same
    // semaphore.
    if (mWakeSem != nullptr && mThreadId == 0 &&
        vxworks_thread_create(&mThreadId, "tLEDMan", &LEDMan::LEDThread, 0, kThreadPriority) != 0) {
        ledmanTraceErrorFlow << "LEDMain: init failed.  Thread not created." << std::endl;
        // Zero marks the thread as absent, so a repeat after a failed open tries to create it
        // again.
        mThreadId = 0;
    }
    mFd = vx::open(zelko::abi::kIxoRegisterDeviceName, O_RDWR);
    if (mFd < 0) {
        ledmanTraceErrorFlow << __FILE__ << ":" << __LINE__ << " "
                             << "ERROR: Open LED port failed"
                             << "\n"
                             << std::flush;
        return StatusCode::DDM_OpenLEDPortFailed;
    }
    mInitialized = true;
    return StatusCode::Success;
}

// Changes one slot in both phase words. Equal colours give a steady LED, different ones make it
// blink.
void LEDMan::SetSlotLed(UINT8 slotNum, UINT8 color1, UINT8 color2)
{
    if (ledmanTraceVRBHFlow.IsTracing()) {
        ledmanTraceVRBHFlow << "LEDMan::SetSlotLed: slotNum=" << static_cast<int>(slotNum) << ", color1=0x" << std::hex
                            << static_cast<int>(color1) << ", color2=0x" << static_cast<int>(color2) << std::dec
                            << std::endl;
    }
    const UINT32 old1 = slotsColor1;
    const UINT32 old2 = slotsColor2;
    const UINT32 new1 = withSlotField(old1, slotNum, color1);
    const UINT32 new2 = withSlotField(old2, slotNum, color2);
    // An unchanged request must not give the semaphore: during blinking a give ends the timed wait
    // early and cuts the current phase short.
    if (new1 == old1 && new2 == old2) {
        return;
    }
    // Both words are stored before the give. A pass that runs between the stores may see one new
    // and one old word, and the wake-up makes the thread look again.
    slotsColor1 = new1;
    slotsColor2 = new2;
    if (ledmanTraceVRBHFlow.IsTracing()) {
        ledmanTraceVRBHFlow << "LEDMan::SetSlotLed: slotsColor state hange: (" << std::hex << old1 << " " << old2
                            << ")->(" << new1 << " " << new2 << ")." << std::dec << std::endl;
    }
    (void)vx::semGive(mWakeSem); // without a semaphore the colours are only stored
}

// If either colour is kPowerColorNotSet, UpdatePowerLED writes nothing and the LED stays as it was
// last set.
void LEDMan::SetPowerLed(UINT8 color1, UINT8 color2)
{
    if (ledmanTraceVRBHFlow.IsTracing()) {
        ledmanTraceVRBHFlow << "LEDMan::SetPowerLed: "
                            << "color1=0x" << std::hex << static_cast<int>(color1) << ", color2=0x"
                            << static_cast<int>(color2) << std::dec << std::endl;
    }
    const UINT8 old1 = powerColor1;
    const UINT8 old2 = powerColor2;
    // Whole bytes are compared, so 0x01 and 0x05 count as different although their low two bits
    // agree.
    if (color1 == old1 && color2 == old2) {
        return;
    }
    powerColor1 = color1;
    powerColor2 = color2;
    if (ledmanTraceVRBHFlow.IsTracing()) {
        ledmanTraceVRBHFlow << "LEDMan::SetPowerLed: powerColor state Change: (" << std::hex << static_cast<int>(old1)
                            << " " << static_cast<int>(old2) << ")->(" << static_cast<int>(color1) << " "
                            << static_cast<int>(color2) << ")." << std::dec << std::endl;
    }
    (void)vx::semGive(mWakeSem);
}

// Device requests are not checked: with the device missing they fail
// without effect, and a refused one changes nothing.
void LEDMan::capMeterOff() { (void)vx::ioctl(mFd, zelko::abi::IXO_REGISTER_SET_CAPACITY_ALL_OFF, 0); }

void LEDMan::SetLEDSeqDefault(UINT32 id, INT32 state)
{
    zelko::abi::IxoLedDefaultRecord record{id, static_cast<UINT32>(state)};
    (void)vx::ioctl(mFd, zelko::abi::IXO_REGISTER_LED_DEFAULT, &record);
}

// The shorter overloads pass fewer than eight values; the language fills the rest of the array
// with zeros, and a zero duration ends the list in sendSequence.
void LEDMan::SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2)
{
    sendSequence(id, loops, {state1, duration1, state2, duration2});
}

void LEDMan::SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2,
                       INT32 state3, INT32 duration3)
{
    sendSequence(id, loops, {state1, duration1, state2, duration2, state3, duration3});
}

void LEDMan::SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2,
                       INT32 state3, INT32 duration3, INT32 state4, INT32 duration4)
{
    sendSequence(id, loops, {state1, duration1, state2, duration2, state3, duration3, state4, duration4});
}

// Packs the steps up to the first non-positive duration. Steps {1, 500, 0, 500, 2, 0, 3, 100} give
// numsteps 2: the third ends the list, and the fourth is dropped although it has a duration.
void LEDMan::sendSequence(UINT32 id, INT32 loops, const INT32 (&steps)[8])
{
    using namespace zelko::abi;
    // The braces zero the record, so numsteps is 0 when even the first step has no duration, as in
    // a stop request.
    IxoLedSequenceRecord record{};
    record.id = id;
    record.Seq.numloops = loops;
    // The sequencer counts the leading steps that last; the rest stay zero.
    for (int n = 0; n < 4 && steps[2 * n + 1] > 0; ++n) {
        record.Seq.step[n] = {steps[2 * n], steps[2 * n + 1]};
        record.Seq.numsteps = n + 1;
    }
    (void)vx::ioctl(mFd, IXO_REGISTER_LED_SEQUENCE, &record);
}

void LEDMan::SetLED(int command, int value)
{
    // The request is given the address of a single byte, so the value is narrowed first; 0x103
    // would be sent as 0x03.
    UINT8 byte = static_cast<UINT8>(value);
    (void)vx::ioctl(mFd, command, &byte);
}

// Static, because the thread is started from a plain function pointer. It needs no return
// statement since LEDLoop never returns.
int LEDMan::LEDThread(...) { GetInstance()->LEDLoop(); }

// The outer loop sleeps while the colours are steady. The inner loop runs once to write a steady
// set, or once per phase for as long as something blinks.
void LEDMan::LEDLoop()
{
    for (;;) {
        // The inner loop is left only with a negative period, so this wait normally has no
        // time-out and ends when a setter gives the semaphore.
        const STATUS woken = vx::semTake(mWakeSem, mFlashingPeriod < 0 ? WAIT_FOREVER : mFlashingPeriod.load());
        if (ledmanTraceVRBHFlow.IsTracing()) {
            ledmanTraceVRBHFlow << "LEDMan::LEDLoop: Wake up to update LEDs, semWait status = " << woken << std::endl;
        }
        for (;;) {
            // One differing pair starts the blinking for all LEDs, which share a single phase.
            // Steady LEDs are unaffected, as both their colours are equal.
            if (slotsColor1 != slotsColor2 || powerColor1 != powerColor2) {
                // Only the start of blinking resets the phase; a colour changed while blinking is
                // already on joins the running phase.
                if (mFlashingPeriod < 0) {
                    mFlashingPeriod = kFlashingPeriod;
                    ledBlinkState = true;
                }
            } else {
                // ledBlinkState may still be false here, which does not matter: with equal pairs
                // both phases give the same colours.
                mFlashingPeriod = -1;
            }
            UpdatePowerLED();
            // The device may not be open yet, or may have failed to open. Unlike the power LED,
            // the slot word is sent on every pass, changed or not.
            if (mFd >= 0) {
                zelko::abi::IxoDriveLedRecord record{ledBlinkState ? slotsColor1.load() : slotsColor2.load(), 0};
                (void)vx::ioctl(mFd, zelko::abi::IXO_REGISTER_SET_SLOT_LEDS_COLOUR, &record);
            }
            // Steady colours have now been written once, so the thread can go back to the untimed
            // wait.
            if (mFlashingPeriod < 0) {
                break;
            }
            // The flip comes after the write, so the first colour is shown first. With 54 ticks
            // per phase a full blink takes 108 ticks.
            ledBlinkState = !ledBlinkState;
            (void)vx::semTake(mWakeSem, mFlashingPeriod.load()); // a time-out ends the phase
        }
    }
}

// Sends the current phase's colour only when it differs from the last one sent, which spares the
// device repeated requests.
void LEDMan::UpdatePowerLED()
{
    // Each colour is read once into a local, so the test and the choice below use the same value
    // even if a setter stores a new one meanwhile.
    const UINT8 first = powerColor1;
    const UINT8 second = powerColor2;
    if (mFd < 0 || first == kPowerColorNotSet || second == kPowerColorNotSet) {
        return;
    }
    UINT8 color = ledBlinkState ? first : second;
    // mLastPowerColor starts as kPowerColorNotSet, which never gets this far as a colour, so the
    // first real colour is always sent.
    if (color == mLastPowerColor) {
        return;
    }
    if (ledmanTraceVRBHFlow.IsTracing()) {
        ledmanTraceVRBHFlow << "LEDMan:ioctl power color change: " << std::hex << static_cast<int>(mLastPowerColor)
                            << "->" << static_cast<int>(color) << std::dec << std::endl;
    }
    (void)vx::ioctl(mFd, kPowerColorCommand, &color);
    mLastPowerColor = color;
}

void LEDMan::Dump(std::ostream& os, bool)
{
    os << std::endl
       << "LEDMan : "
       << "=============" << std::endl
       << std::endl;
    // The UINT8 colours are cast to int because a stream would print them as characters; an unset
    // one shows as ff.
    os << std::hex << "slotsColor1: " << slotsColor1.load() << std::endl
       << "slotsColor2: " << slotsColor2.load() << std::endl
       << "powerColor1: " << static_cast<int>(powerColor1) << std::endl
       << "powerColor2: " << static_cast<int>(powerColor2) << std::endl
       << std::dec << "mFlashingPeriod: " << mFlashingPeriod.load() << std::endl
       << "ledBlinkState: " << (ledBlinkState ? 1 : 0) << std::endl
       << std::endl;
}

namespace {

struct NamedValue {
    const char* name;
    INT32 value;
};

// The names ledtest accepts, each with the ioctl command that SetLED sends for it.
constexpr NamedValue kTestLeds[] = {
    {"power", static_cast<INT32>(zelko::abi::IXO_IOCTL_SET_POWER_LED_2006)},
    {"sysfault", static_cast<INT32>(zelko::abi::IXO_REGISTER_LED_SYS_FAULT_SET)},
    {"bladefault", static_cast<INT32>(zelko::abi::IXO_REGISTER_LED_BLADE_FAULT_SET)},
};
// These are the power LED's codes, not the slot codes, where 0 is amber and 3 is off.
constexpr NamedValue kColors[] = {{"off", 0}, {"red", 1}, {"green", 2}, {"amber", 3}};
// Kept out of kColors so that a plain colour look-up refuses it; parseSeqColor accepts it only
// where the caller allows.
constexpr NamedValue kSeqColorXpar = {"xpar", -1};
// Each value is a single bit, so a hexadecimal id can address several LEDs at once: 5 selects
// power and sysfault.
constexpr NamedValue kSeqLeds[] = {
    {"power", LEDMan::kSeqPower},         {"capacity", LEDMan::kSeqCapacity},     {"sysfault", LEDMan::kSeqSysFault},
    {"powerwait", LEDMan::kSeqPowerWait}, {"bladefault", LEDMan::kSeqBladeFault}, {"expfault", LEDMan::kSeqExpFault},
    {"fanfault", LEDMan::kSeqFanFault},
};

// Needs an exact, case-sensitive match. When nothing matches, `*value` is left as it was.
template <size_t N>
bool lookUp(const NamedValue (&table)[N], const char* name, INT32* value)
{
    for (const NamedValue& entry : table) {
        if (strcmp(entry.name, name) == 0) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

// The whole text must be a number of the base.
bool parseNumber(const char* text, int base, long* value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old error would otherwise reject
    // a good number.
    errno = 0;
    *value = strtol(text, &end, base);
    // "12x" fails because the scan stops at the x. The test of the first character catches an
    // empty text, for which the end test alone would pass.
    return *text != '\0' && *end == '\0' && errno == 0;
}

int showLEDCommandHandler(int, char**, std::ostream& out)
{
    out << "showLEDCommandHandler:"
        << "\n"
        << std::endl;
    LEDMan::GetInstance()->Dump(out, false);
    out << std::endl;
    return 0;
}

int ledTestCommandHandler(int argc, char** argv, std::ostream& out)
{
    INT32 command = 0;
    INT32 color = 0;
    // The count is tested first, so argv[1] and argv[2] are read only when present. Further
    // arguments are ignored.
    if (argc < 3 || !lookUp(kTestLeds, argv[1], &command) || !lookUp(kColors, argv[2], &color)) {
        out << argv[0] << " requires 2 arguments: <led-name> <color>" << std::endl
            << "<led-name> can be: power sysfault bladefault" << std::endl
            << "<color>    can be: off red green amber" << std::endl;
        return 0;
    }
    out << "LED Test: Setting LED \"" << argv[1] << "\" to value: " << argv[2] << std::endl;
    // Goes past the stored colours, so a power colour set here stays until tLEDMan next has a
    // different one to send.
    LEDMan::GetInstance()->SetLED(command, color);
    return 0;
}

// The sequencer LED of a name, or a non-zero hexadecimal id.
bool parseSeqLed(const char* text, UINT32* id)
{
    INT32 named = 0;
    if (lookUp(kSeqLeds, text, &named)) {
        *id = static_cast<UINT32>(named);
        return true;
    }
    long number = 0;
    // Zero is refused because it would select no LED.
    if (!parseNumber(text, 16, &number) || number == 0) {
        return false;
    }
    *id = static_cast<UINT32>(number);
    return true;
}

// A colour name, "xpar" where allowed, or for the capacity meter a
// hexadecimal segment mask.
bool parseSeqColor(const char* text, UINT32 id, bool allowXpar, INT32* color)
{
    if (allowXpar && strcmp(text, kSeqColorXpar.name) == 0) {
        *color = kSeqColorXpar.value;
        return true;
    }
    // Only the exact capacity id takes a mask. A combined id such as hexadecimal 11 still needs a
    // colour name.
    if (id != LEDMan::kSeqCapacity) {
        return lookUp(kColors, text, color);
    }
    long mask = 0;
    if (!parseNumber(text, 16, &mask)) {
        return false;
    }
    *color = static_cast<INT32>(mask);
    return true;
}

// "loop <count> <colour> <duration> ...": up to four steps from argv[4].
bool parseSeqLoop(int argc, char** argv, UINT32 id, INT32* loops, INT32 (&steps)[8])
{
    // For "ledseq power loop 5 red 500 off 500" argc is 8, so there are (8 - 4) / 2 = 2 pairs, and
    // the steps become 1, 500, 0, 500 followed by zeros.
    const int pairs = (argc - 4) / 2;
    long count = 0;
    // argv[3] is parsed only after the count has passed. -1 is the lowest loop count accepted, as
    // it means endless.
    if (argc < 6 || (argc - 4) % 2 != 0 || pairs > 4 || !parseNumber(argv[3], 10, &count) || count < -1) {
        return false;
    }
    *loops = static_cast<INT32>(count);
    for (int n = 0; n < pairs; ++n) {
        long duration = 0;
        if (!parseSeqColor(argv[4 + 2 * n], id, true, &steps[2 * n]) || !parseNumber(argv[5 + 2 * n], 10, &duration)) {
            return false;
        }
        // A zero or negative duration is accepted here; sendSequence then ends the list at that
        // step.
        steps[2 * n + 1] = static_cast<INT32>(duration);
    }
    return true;
}

void ledSeqUsage(const char* word, std::ostream& out)
{
    out << word
        << " requires arguments: <led-id> [ stop | default <color> | loop <loopcount> <color0> <duration0> [ "
           "...(opt <colorN> <durN> for 1,2,3) ] "
        << std::endl
        << "<led-id>    can be: power capacity sysfault powerwait bladefault expfault fanfault" << std::endl
        << "<loopcount> can be: any non-negative, or -1 (== \"infinite\")" << std::endl
        << "<color>     can be: off red green amber xpar (xpar not valid for \"default\")" << std::endl
        << "<duration>  can be: any non-negative, otherwise \"not used\")" << std::endl;
}

int ledSeqCommandHandler(int argc, char** argv, std::ostream& out)
{
    out << "ArgC == " << argc << std::endl;
    LEDMan* leds = LEDMan::GetInstance();
    UINT32 id = 0;
    // `known` also guarantees that argv[2] exists, which the comparisons below depend on.
    const bool known = argc >= 3 && parseSeqLed(argv[1], &id);
    if (known && argc == 3 && strcmp(argv[2], "stop") == 0) {
        out << "LED SeqTest: Stopping Sequence for LED \"" << argv[1] << "\"" << std::endl;
        // Zero loops stop the sequence, and the zero durations leave the record without steps.
        leds->SetLEDSeq(id, 0, 0, 0, 0, 0);
        return 0;
    }
    INT32 color = 0;
    if (known && argc == 4 && strcmp(argv[2], "default") == 0 && parseSeqColor(argv[3], id, false, &color)) {
        out << "LED SeqTest: Setting LED \"" << argv[1] << "\" to Default value: " << argv[3] << std::endl;
        leds->SetLEDSeqDefault(id, color);
        return 0;
    }
    INT32 loops = 0;
    INT32 steps[8] = {};
    if (known && strcmp(argv[2], "loop") == 0 && parseSeqLoop(argc, argv, id, &loops, steps)) {
        out << "LED SeqTest: Setting Sequence for LED \"" << argv[1] << "\"" << std::endl;
        leds->SetLEDSeq(id, loops, steps[0], steps[1], steps[2], steps[3], steps[4], steps[5], steps[6], steps[7]);
        return 0;
    }
    // Reached by every form that did not match, including a right keyword with a bad argument.
    ledSeqUsage(argv[0], out);
    return 0;
}

ConsoleCommand ledmanCommand("ledman", "List LEDMan states", showLEDCommandHandler, "", false);
ConsoleCommand ledtestCommand("ledtest", "Manually Activate LEDs", ledTestCommandHandler, "", false);
ConsoleCommand ledseqCommand("ledseq", "Specify LED Sequence", ledSeqCommandHandler, "", false);

} // namespace
