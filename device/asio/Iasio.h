// The ASIO driver interface as the program's audio engine and its in-process driver use it:
// result codes, sample types, the structures exchanged with the host, the host's callbacks and
// message selectors, and IASIO itself with its slots in their fixed order.
//
// Widths: every "long" of the interface is a 32-bit signed value here, whatever the platform's
// own long is, so that the structures have one layout on every build.
#pragma once

#include "ComTypes.h"

#include <cstdint>

namespace zel
{

using ASIOBool = int32_t;
constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

using ASIOSampleRate = double;

/** Result codes of the driver's operations. */
using ASIOError = int32_t;
constexpr ASIOError ASE_OK = 0;
constexpr ASIOError ASE_SUCCESS = 0x3F4847A0; // answer of future() for a selector it knows
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

/** Sample formats of a channel's buffers. */
using ASIOSampleType = int32_t;
constexpr ASIOSampleType ASIOSTInt16LSB = 16;
constexpr ASIOSampleType ASIOSTInt24LSB = 17;
constexpr ASIOSampleType ASIOSTInt32LSB = 18;

/** A 64-bit count split in two 32-bit halves, as the interface carries positions and times. */
struct ASIOSamples
{
    uint32_t hi;
    uint32_t lo;
};

struct ASIOTimeStamp
{
    uint32_t hi;
    uint32_t lo;
};

struct ASIOClockSource
{
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOChannelInfo
{
    int32_t channel;  // in: 0-based channel number
    ASIOBool isInput; // in
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo
{
    ASIOBool isInput;   // in
    int32_t channelNum; // in
    void* buffers[2];   // out: the two halves of the channel's double buffer
};

/** Extended time information; the driver of this program never produces it. */
struct ASIOTime;

/** The host's callbacks, handed to the driver by createBuffers. */
struct ASIOCallbacks
{
    void (*bufferSwitch) (int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange) (ASIOSampleRate rate);
    int32_t (*asioMessage) (int32_t selector, int32_t value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo) (ASIOTime* params, int32_t doubleBufferIndex, ASIOBool directProcess);
};

/** Selectors of asioMessage: the driver's requests and queries to its host. */
enum AsioMessageSelector : int32_t
{
    kAsioSelectorSupported = 1,    // value: another selector; answer 1 when the host handles it
    kAsioEngineVersion = 2,        // answer: the host's engine version
    kAsioResetRequest = 3,         // release the driver and open it again
    kAsioBufferSizeChange = 4,     // value: the new buffer size
    kAsioResyncRequest = 5,        // the driver lost samples; restart
    kAsioLatenciesChanged = 6,     // query getLatencies again
    kAsioSupportsTimeInfo = 7,     // host calls bufferSwitchTimeInfo
    kAsioSupportsTimeCode = 8,     // host reads time code
    kAsioSupportsInputMonitor = 9, // host offers input monitoring
    kAsioOverload = 10,            // the driver missed a deadline
};

/** Selectors of IASIO::future. */
enum AsioFutureSelector : int32_t
{
    kAsioEnableTimeCodeRead = 1,
    kAsioDisableTimeCodeRead = 2,
    kAsioSetInputMonitor = 3,
    kAsioTransport = 4,
    kAsioSetInputGain = 5,
    kAsioGetInputMeter = 6,
    kAsioSetOutputGain = 7,
    kAsioGetOutputMeter = 8,
    kAsioCanInputMonitor = 9,
    kAsioCanTimeInfo = 10,
    kAsioCanTimeCode = 11,
};

/** The driver interface: IUnknown's three slots, then slots 3 to 23 in this order. */
class IASIO : public IUnknown
{
public:
    virtual ASIOBool init (void* sysHandle) = 0;
    virtual void getDriverName (char* name) = 0; // at most 32 bytes with the terminator
    virtual int32_t getDriverVersion() = 0;
    virtual void getErrorMessage (char* text) = 0; // at most 124 bytes with the terminator
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels (int32_t* numInputChannels, int32_t* numOutputChannels) = 0;
    virtual ASIOError getLatencies (int32_t* inputLatency, int32_t* outputLatency) = 0;
    virtual ASIOError getBufferSize (int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                     int32_t* granularity) = 0;
    virtual ASIOError canSampleRate (ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate (ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate (ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources (ASIOClockSource* clocks, int32_t* numSources) = 0;
    virtual ASIOError setClockSource (int32_t reference) = 0;
    virtual ASIOError getSamplePosition (ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) = 0;
    virtual ASIOError getChannelInfo (ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers (ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                     ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future (int32_t selector, void* parameter) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    ~IASIO() = default;
};

} // namespace zel
