#include "MyAsio.h"

#include "ControlPanelNotice.h"
#include "RealtimeThread.h"
#include "device/ControlChannel.h"
#include "device/DeviceDiscovery.h"
#include "device/RequestSlot.h"
#include "device/StreamEvent.h"
#include "protocol/ControlPacket.h"
#include "protocol/StreamProcessor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <time.h>

namespace zel
{

namespace
{
int64_t monotonicNanos() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The buffer-switch time stamp has millisecond resolution, as the system's multimedia timer.
uint64_t timeStampNow() noexcept
{
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return static_cast<uint64_t> (static_cast<double> (milliseconds) * 1000000.0);
}

void splitHighLow (uint64_t value, uint32_t& high, uint32_t& low) noexcept
{
    high = static_cast<uint32_t> (value >> 32);
    low = static_cast<uint32_t> (value & 0xffffffffu);
}

void copyText (char* destination, size_t capacity, const char* text) noexcept
{
    std::snprintf (destination, capacity, "%s", text);
}

// Bounds of the spin option's windows, nanoseconds.
constexpr int64_t minimumLead = 100000, maximumLead = 1000000;
constexpr int64_t defaultReplySpin = 100000, minimumReplySpin = 50000, maximumReplySpin = 500000;
} // namespace

MyAsio::LoopOptions MyAsio::LoopOptions::fromEnvironment()
{
    LoopOptions options;

    if (const char* words = std::getenv ("ZEL_ASIO_LOOP"))
    {
        std::string_view rest (words);
        while (!rest.empty())
        {
            const auto comma = rest.find (',');
            const auto word = rest.substr (0, comma);
            options.requestSlot |= word == "slot";
            options.spin |= word == "spin";
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr (comma + 1);
        }
    }

    options.processor = ctl::streamProcessor();

    return options;
}

const FactoryTemplate MyAsio::factoryTemplate{"MyAsio", MyAsio::classId, &MyAsio::createInstance};

CUnknown* MyAsio::createInstance (IUnknown* outer, HRESULT* status)
{
    try
    {
        auto* created = new MyAsio (outer);

        // Without its stream event the driver could never run; the factory deletes it.
        if (created->streamEvent == nullptr && status != nullptr)
            *status = E_OUTOFMEMORY;

        return created;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

MyAsio::MyAsio (IUnknown* outer)
    : CUnknown (outer), request (ctl::stream::dataLength), reply (ctl::stream::dataLength),
      loopOptions (LoopOptions::fromEnvironment()), streamEvent (StreamEvent::create()),
      holdRequest (ctl::stream::holdLength), holdReply (ctl::stream::holdLength)
{
}

MyAsio::~MyAsio()
{
    monitorStop = true;

    if (monitorThread.joinable())
        monitorThread.join();

    if (started)
        sendShortCommand (ctl::StreamStop);

    // Also joins a buffer thread that ended by itself after losing the stream.
    stopBufferThread();

    if (channel != nullptr && channel->isOpen())
    {
        sendShortCommand (ctl::StreamClose);

        if (heldStream != nullptr && heldStream->cancel())
            heldStream->wait();

        channel->close();
    }

    heldStream.reset();
    channel.reset();
}

HRESULT MyAsio::NonDelegatingQueryInterface (REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;

    if (iid == classId)
    {
        *object = static_cast<IASIO*> (this);
        NonDelegatingAddRef();
        return S_OK;
    }

    return CUnknown::NonDelegatingQueryInterface (iid, object);
}

//==============================================================================
ASIOBool MyAsio::init (void*)
{
    // A second init would open a second stream over the first one's channel.
    if (channel != nullptr && channel->isOpen())
        return ASIOTrue;

    // The channel the monitor closed (driver gone) is replaced by a new one.
    if (channel != nullptr)
    {
        monitorStop = true;

        if (monitorThread.joinable())
            monitorThread.join();

        heldStream.reset();
        channel.reset();
    }

    errorText[0] = 0;
    requestSlot.reset();

    // Why init failed, for getErrorMessage: the host shows it as the open error.
    auto fail = [this] (const char* why)
    {
        copyText (errorText, sizeof (errorText), why);
        return ASIOFalse;
    };

    if (streamEvent == nullptr)
        return fail ("No stream event");

    const auto devicePath = findDeviceInterface();

    if (!devicePath)
        return fail (noDeviceText);

    const auto controlPath = buildControlPath (*devicePath);

    if (!controlPath)
        return fail (noDeviceText);

    auto opened = openControlChannel (*controlPath, ChannelFlavour::overlapped);

    if (opened == nullptr)
        return fail ("The driver's control channel did not open");

    std::array<uint8_t, ctl::stream::openLength> openRequest{}, openReply{};
    ctl::writeI32 (openRequest, ctl::stream::codeOffset, ctl::StreamOpen);
    ctl::writeI64 (openRequest, ctl::stream::openEventOffset, streamEvent->handle());

    const auto openStatus = opened->request (ctl::IoctlAsioStream, openRequest, openReply, streamEvent.get());

    if (openStatus == ctl::StatusUnsuccessful)
        return fail (streamBusyText);

    if (openStatus == ControlChannel::timedOutStatus)
        return fail (driverSilentText);

    if (!ctl::isSuccess (openStatus))
        return fail ("The driver refused to open the stream");

    auto field = [&openReply] (size_t offset) { return ctl::readI32 (openReply, offset).value_or (0); };
    const auto openedToken = field (ctl::stream::openReplyToken);
    const auto bufferFrames = field (ctl::stream::openReplyBufferSize);

    // A buffer size the channel buffers cannot hold would overrun them on the first step.
    if (!buffers.setBufferSize (bufferFrames))
    {
        std::array<uint8_t, ctl::stream::shortLength> closeRequest{}, closeReply{};
        ctl::writeI32 (closeRequest, ctl::stream::codeOffset, ctl::StreamClose);
        ctl::writeI32 (closeRequest, ctl::stream::tokenOffset, openedToken);
        opened->request (ctl::IoctlAsioStream, closeRequest, closeReply);
        return fail ("The driver reported an unusable buffer size");
    }

    token = openedToken;
    sampleRate = field (ctl::stream::openReplyRate);
    bitsPerSample = field (ctl::stream::openReplyBits);
    channelCount = field (ctl::stream::openReplyChannels);

    // The driver keeps this request until the stream ends; if the program goes away without
    // closing, the driver's cancel routine closes the stream.
    std::fill (holdRequest.begin(), holdRequest.end(), uint8_t (0));
    ctl::writeI32 (holdRequest, ctl::stream::codeOffset, ctl::StreamHold);
    ctl::writeI32 (holdRequest, ctl::stream::tokenOffset, token);
    // The slot rides on the held request: the driver serves it for as long as the connection.
    if (loopOptions.requestSlot)
        requestSlot = RequestSlot::create();
    heldStream = opened->startHeld (ctl::IoctlAsioStream, holdRequest, holdReply, requestSlot.get());

    channel = std::move (opened);

    monitorStop = false;
    monitorThread = std::thread ([this] { runMonitorThread(); });
    return ASIOTrue;
}

void MyAsio::getDriverName (char* name)
{
    if (name != nullptr)
        copyText (name, 32, driverName);
}

void MyAsio::getErrorMessage (char* text)
{
    if (text != nullptr)
        copyText (text, sizeof (errorText), errorText);
}

ASIOError MyAsio::start()
{
    if (started)
        return ASE_OK;

    buffers.clearInput();
    timeStampNanos = 0;
    samplePosition = 0.0;
    started = true;
    stopRequest = false;

    bufferThread = std::thread ([this] { runBufferThread(); });

    sendShortCommand (ctl::StreamStart);
    return ASE_OK;
}

ASIOError MyAsio::stop()
{
    if (!started)
        return ASE_OK;

    sendShortCommand (ctl::StreamStop);
    stopBufferThread();
    return ASE_OK;
}

ASIOError MyAsio::getChannels (int32_t* numInputChannels, int32_t* numOutputChannels)
{
    if (numInputChannels == nullptr || numOutputChannels == nullptr)
        return ASE_InvalidParameter;

    *numInputChannels = numChannels;
    *numOutputChannels = numChannels;
    return ASE_OK;
}

ASIOError MyAsio::getLatencies (int32_t* inputLatency, int32_t* outputLatency)
{
    if (inputLatency == nullptr || outputLatency == nullptr)
        return ASE_InvalidParameter;

    *inputLatency = inputLatencyFrames;
    *outputLatency = outputLatencyBaseFrames * 2;
    return ASE_OK;
}

ASIOError MyAsio::getBufferSize (int32_t* minSize, int32_t* maxSize, int32_t* preferredSize, int32_t* granularity)
{
    if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr)
        return ASE_InvalidParameter;

    *minSize = *maxSize = *preferredSize = buffers.getBufferSize();
    *granularity = 0;
    return ASE_OK;
}

ASIOError MyAsio::canSampleRate (ASIOSampleRate rate)
{
    return rate == static_cast<ASIOSampleRate> (sampleRate) ? ASE_OK : ASE_NoClock;
}

ASIOError MyAsio::getSampleRate (ASIOSampleRate* rate)
{
    if (rate == nullptr)
        return ASE_InvalidParameter;

    *rate = static_cast<ASIOSampleRate> (sampleRate);
    return ASE_OK;
}

ASIOError MyAsio::setSampleRate (ASIOSampleRate rate)
{
    // The rate belongs to the device settings; the driver only confirms the one it runs at.
    return canSampleRate (rate);
}

ASIOError MyAsio::getClockSources (ASIOClockSource* clocks, int32_t* numSources)
{
    if (clocks == nullptr || numSources == nullptr)
        return ASE_InvalidParameter;

    clocks[0].index = 0;
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = ASIOTrue;
    copyText (clocks[0].name, sizeof (clocks[0].name), "Internal");
    *numSources = 1;
    return ASE_OK;
}

ASIOError MyAsio::setClockSource (int32_t reference)
{
    if (reference != 0)
        return ASE_NotPresent;

    timeInfoFlags |= clockSourceChangedFlag;
    return ASE_OK;
}

ASIOError MyAsio::getSamplePosition (ASIOSamples* position, ASIOTimeStamp* stamp)
{
    if (position == nullptr || stamp == nullptr)
        return ASE_InvalidParameter;

    splitHighLow (static_cast<uint64_t> (samplePosition.load (std::memory_order_relaxed)), position->hi, position->lo);
    splitHighLow (timeStampNanos.load (std::memory_order_relaxed), stamp->hi, stamp->lo);
    return ASE_OK;
}

ASIOError MyAsio::getChannelInfo (ASIOChannelInfo* info)
{
    if (info == nullptr || info->channel < 0 || info->channel >= numChannels)
        return ASE_InvalidParameter;

    switch (bitsPerSample)
    {
    case 16:
        info->type = ASIOSTInt16LSB;
        break;
    case 24:
        info->type = ASIOSTInt24LSB;
        break;
    case 32:
        info->type = ASIOSTInt32LSB;
        break;
    default:
        return ASE_InvalidParameter;
    }

    info->isActive = ASIOTrue;
    info->channelGroup = 0;
    std::snprintf (info->name, sizeof (info->name), "Channel %d", static_cast<int> (info->channel));
    return ASE_OK;
}

ASIOError MyAsio::createBuffers (ASIOBufferInfo* infos, int32_t count, int32_t, ASIOCallbacks* callbacks)
{
    if (count < 0 || (count > 0 && infos == nullptr))
        return ASE_InvalidParameter;

    // Only six buffer pairs exist each way; a request for more is refused whole.
    const auto inputs = std::count_if (infos, infos + count, [] (const ASIOBufferInfo& i) { return i.isInput != 0; });

    if (inputs > numChannels || count - inputs > numChannels)
        return ASE_InvalidParameter;

    hostCallbacks = callbacks;

    int nextInput = 0, nextOutput = 0;

    for (int32_t i = 0; i < count; ++i)
    {
        auto& info = infos[i];
        const bool isInput = info.isInput != 0;
        const int k = isInput ? nextInput++ : nextOutput++;

        for (int half = 0; half < 2; ++half)
            info.buffers[half] = isInput ? buffers.getInputBuffer (half, k) : buffers.getOutputBuffer (half, k);
    }

    return ASE_OK;
}

ASIOError MyAsio::controlPanel()
{
    showAsioControlPanelNotice();
    return ASE_NotPresent;
}

ASIOError MyAsio::future (int32_t selector, void*)
{
    switch (selector)
    {
    case kAsioEnableTimeCodeRead:
        timeCodeEnabled = true;
        return ASE_SUCCESS;
    case kAsioDisableTimeCodeRead:
        timeCodeEnabled = false;
        return ASE_SUCCESS;
    case kAsioSetInputMonitor:
    case kAsioCanInputMonitor:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
        return ASE_SUCCESS;
    default:
        return ASE_NotPresent;
    }
}

bool MyAsio::isChannelOpen() const
{
    return channel != nullptr && channel->isOpen();
}

bool MyAsio::usesRequestSlot() const noexcept
{
    return requestSlot != nullptr && requestSlot->isAccepted();
}

//==============================================================================
void MyAsio::sendShortCommand (int32_t command)
{
    if (channel == nullptr)
        return;

    std::array<uint8_t, ctl::stream::shortLength> shortRequest{}, shortReply{};
    ctl::writeI32 (shortRequest, ctl::stream::codeOffset, command);
    ctl::writeI32 (shortRequest, ctl::stream::tokenOffset, token);
    channel->request (ctl::IoctlAsioStream, shortRequest, shortReply);
}

void MyAsio::stopBufferThread()
{
    started = false;
    stopRequest = true;

    if (streamEvent != nullptr)
        streamEvent->set();

    if (bufferThread.joinable())
        bufferThread.join();
}

void MyAsio::runBufferThread() noexcept
{
    // The host's threads serving this stream go to the same processor (StreamProcessor.h).
    if (promoteCurrentThreadToRealtime())
        ctl::pinCurrentThreadTo (loopOptions.processor);

    buffers.resetIndex();
    lastEventAt = eventInterval = sleepLateness = replyTime = 0;
    replySpin = ctl::callerMayRunOnAnotherProcessor() ? defaultReplySpin : 0; // none when pinned

    if (stopRequest)
        return;

    for (;;)
    {
        waitForStreamEvent();

        if (stopRequest || !runStep() || stopRequest)
            return;
    }
}

void MyAsio::waitForStreamEvent() noexcept
{
    // With the spin option the thread sleeps on a timer until a little before the event is due
    // and then looks for it without sleeping, so it is running when the event comes instead of
    // paying for a wake-up then. The lead covers how late the timer woke recently; the look
    // ends as far after the expected time, then the thread sleeps on the event as usual.
    if (loopOptions.spin && eventInterval > 0)
    {
        const auto lead = std::clamp (sleepLateness + minimumLead, minimumLead, maximumLead);
        const auto expected = lastEventAt + eventInterval;
        const auto lookFrom = expected - lead;

        if (monotonicNanos() < lookFrom && !streamEvent->waitFor (0))
        {
            timespec until{};
            until.tv_sec = static_cast<time_t> (lookFrom / 1000000000);
            until.tv_nsec = static_cast<long> (lookFrom % 1000000000);
            while (::clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
            {
            }
            const auto late = std::max<int64_t> (0, monotonicNanos() - lookFrom);
            sleepLateness = std::max (late, sleepLateness - sleepLateness / 16);
        }

        bool arrived = false;
        while (!arrived && !stopRequest && monotonicNanos() < expected + lead)
            arrived = streamEvent->waitFor (0);

        if (!arrived)
            streamEvent->wait();
    }
    else
    {
        streamEvent->wait();
    }

    // The driver sets the event once per USB period; a gap of two or more is a missed period,
    // not a new interval.
    const auto now = monotonicNanos();
    const auto gap = now - lastEventAt;
    if (lastEventAt > 0 && gap > 0 && (eventInterval == 0 || gap < eventInterval + eventInterval / 2))
        eventInterval = eventInterval == 0 ? gap : eventInterval + (gap - eventInterval) / 8;
    lastEventAt = now;
}

int32_t MyAsio::streamRequest() noexcept
{
    if (requestSlot == nullptr || !channel->isOpen() || !requestSlot->isAccepted())
        return channel->request (ctl::IoctlAsioStream, request, reply);

    // Look for the answer as long as the driver has recently taken (spin option), else as the
    // channel does; never on the driver's own processor.
    auto spin = replySpin;
    if (loopOptions.spin && spin > 0)
        spin = std::clamp (2 * replyTime, minimumReplySpin, maximumReplySpin);

    const auto sentAt = monotonicNanos();
    const auto status =
        requestSlot->request (ctl::IoctlAsioStream, request, reply, std::chrono::microseconds (spin / 1000),
                              ControlChannel::requestTimeLimit);
    const auto took = monotonicNanos() - sentAt;
    replyTime = std::max (took, replyTime - replyTime / 16);
    return status;
}

bool MyAsio::runStep() noexcept
{
    const auto wokeAt = monotonicNanos();
    ++statistics.wakeUps;

    // The request stays zero beyond the fields a step writes (a write clears its frames again
    // below), and a successful reply overwrites the whole reply buffer: no 46 KB clears here.
    ctl::writeI32 (request, ctl::stream::codeOffset, ctl::StreamRead);
    ctl::writeI32 (request, ctl::stream::tokenOffset, token);

    if (channel == nullptr || !ctl::isSuccess (streamRequest()))
    {
        // The stream is gone (closed by the driver for a new rate or buffer size, or the driver
        // went away): the host must release the driver and open it again.
        auto* callbacks = hostCallbacks.load();

        if (callbacks != nullptr && callbacks->asioMessage != nullptr)
            callbacks->asioMessage (kAsioResetRequest, 0, nullptr, nullptr);

        return false;
    }

    auto count = ctl::readI32 (reply, ctl::stream::readReplyCount).value_or (0);

    // A count the reply cannot hold describes no frames at all: the reply is counted as bad and
    // brings nothing, rather than adding bytes that never existed to the dropped total.
    if (count < 0 || size_t (count) > reply.size() - ctl::stream::readReplyData)
    {
        ++statistics.badReadReplies;
        count = 0;
    }

    if (count > 0)
    {
        if (buffers.appendInput (std::span (reply).subspan (ctl::stream::readReplyData, size_t (count))))
            statistics.bytesRead += uint64_t (count);
        else
            statistics.inputBytesDropped += uint64_t (count);
    }

    int buffersRun = 0;

    if (buffers.getInputFill() > 0)
    {
        const auto bufferBytes = buffers.getBufferBytes();
        buffersRun = buffers.runBuffers (*this);

        const auto produced = buffers.getOutput();
        statistics.outputBuffersDropped += uint64_t (buffersRun) - produced.size() / bufferBytes;

        if (!produced.empty())
        {
            ctl::writeI32 (request, ctl::stream::codeOffset, ctl::StreamWrite);
            ctl::writeI32 (request, ctl::stream::tokenOffset, token);
            ctl::writeI32 (request, ctl::stream::writeCountOffset, static_cast<int32_t> (produced.size()));
            std::memcpy (request.data() + ctl::stream::writeDataOffset, produced.data(), produced.size());

            if (ctl::isSuccess (streamRequest()))
            {
                // The driver counts from the open of its stream; a smaller count is a new stream.
                const auto dropped = uint32_t (ctl::readI32 (reply, ctl::stream::writeReplyDropped).value_or (0));
                statistics.outputWritesRefused +=
                    dropped >= driverWritesDropped ? dropped - driverWritesDropped : dropped;
                driverWritesDropped = dropped;
            }

            // Back to a zero request for the next read: only the count and the frames changed.
            std::fill_n (request.begin() + ctl::stream::writeCountOffset,
                         ctl::stream::writeDataOffset - ctl::stream::writeCountOffset + produced.size(), uint8_t (0));
            statistics.bytesWritten += produced.size();
            buffers.clearOutput();
        }
    }

    if (auto* observer = stepObserver)
        observer->stepDone (wokeAt, monotonicNanos(), count, buffersRun);

    return true;
}

void MyAsio::switchBuffers (int index) noexcept
{
    auto* callbacks = hostCallbacks.load();

    if (!started || callbacks == nullptr || callbacks->bufferSwitch == nullptr)
        return;

    timeStampNanos.store (timeStampNow(), std::memory_order_relaxed);
    callbacks->bufferSwitch (index, ASIOTrue);
    samplePosition.store (samplePosition.load (std::memory_order_relaxed) + buffers.getBufferSize(),
                          std::memory_order_relaxed);
    ++statistics.buffersSwitched;
}

void MyAsio::runMonitorThread() noexcept
{
    while (!monitorStop)
    {
        for (int i = 0; i < 50; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

            if (monitorStop)
                return;
        }

        auto infoRequest = ctl::makeSettingsGet (ctl::GetDeviceInfo);
        ctl::SettingsPacket infoReply{};
        const auto status = channel->request (ctl::IoctlDeviceSettings, infoRequest, infoReply);

        if (!ctl::isSuccess (status) || ctl::decodeDeviceInfo (infoReply).stopped > 0)
        {
            channel->close();

            // Wake the buffer thread: its next read fails on the closed channel and the host
            // gets its reset request, even when the driver can no longer signal the event.
            streamEvent->set();
            return;
        }
    }
}

} // namespace zel
