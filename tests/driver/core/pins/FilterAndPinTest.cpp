/*
 * Calls the pin and filter code directly and compares its answers with fixed values. The pin state
 * checks go from the plain transition function up to AudioPin objects that share one
 * RegisteredPins, whose slots show which pin takes part in the audio. The intersection and
 * property checks hand in byte buffers of chosen sizes, compare the status and the byte count
 * together, and then read single fields back at their offsets. The descriptor checks look at what
 * is announced for different sample rates.
 */
#include "driver/core/pins/AudioPin.h"
#include "driver/core/pins/FilterDescriptors.h"
#include "driver/core/pins/IntersectHandler.h"
#include "driver/core/pins/PinProperties.h"
#include "driver/core/pins/RegisteredPins.h"
#include "protocol/ControlPacket.h"

#include <gtest/gtest.h>
#include <vector>

namespace tz
{

TEST (PinStates, EveryChangeFollowsTheStateTable)
{
    using A = PinTransition::Action;
    using S = KsState;
    struct Row
    {
        S from, to;
        bool allowed;
        A action;
        S next;
    };
    // All sixteen pairs of the four states are listed. Going up, acquire may jump straight to run,
    // but going down must take one step at a time, so run to stop and run to acquire are refused.
    // Unregistering is also the action for pause to acquire and acquire to stop, where the pin may
    // not be registered at all, so it has to be harmless to repeat.
    const Row rows[]{
        {S::stop, S::stop, true, A::none, S::stop},
        {S::stop, S::acquire, true, A::none, S::acquire},
        {S::stop, S::pause, false, A::none, S::stop},
        {S::stop, S::run, false, A::none, S::stop},
        {S::acquire, S::stop, true, A::unregisterPin, S::stop},
        {S::acquire, S::acquire, true, A::none, S::acquire},
        {S::acquire, S::pause, true, A::none, S::pause},
        {S::acquire, S::run, true, A::registerPin, S::run},
        {S::pause, S::stop, false, A::none, S::stop},
        {S::pause, S::acquire, true, A::unregisterPin, S::acquire},
        {S::pause, S::pause, true, A::none, S::pause},
        {S::pause, S::run, true, A::registerPin, S::run},
        {S::run, S::stop, false, A::none, S::stop},
        {S::run, S::acquire, false, A::none, S::stop},
        {S::run, S::pause, true, A::unregisterPin, S::pause},
        {S::run, S::run, true, A::none, S::run},
    };

    for (const auto& row : rows)
    {
        const auto t = pinTransition (row.from, row.to);
        const auto where = std::to_string (int (row.from)) + " -> " + std::to_string (int (row.to));
        EXPECT_EQ (t.allowed, row.allowed) << where;
        // For a refused change only the refusal counts. The action and next state in those rows
        // are fillers: pause to stop lists stop as next, although the pin does not go there.
        if (row.allowed)
        {
            EXPECT_EQ (t.action, row.action) << where;
            EXPECT_EQ (t.next, row.next) << where;
        }
    }
}

TEST (PinStates, APinTakesPartInMixingExactlyWhileRunning)
{
    // Declared before the pin, so it is destroyed after it; the pin is given a reference to these
    // slots.
    RegisteredPins slots;
    AudioPin pin (AudioPin::renderPinId, slots, 2, 192);

    // A new pin is in stop, and from there only acquire leads on.
    EXPECT_EQ (pin.setDeviceState (KsState::run), ctl::StatusInvalidDeviceRequest);
    EXPECT_EQ (pin.state(), KsState::stop) << "a refused change leaves the state";

    for (auto s : {KsState::acquire, KsState::pause, KsState::run})
        ASSERT_EQ (pin.setDeviceState (s), ctl::StatusSuccess);
    EXPECT_TRUE (slots.hasRenderPin());
    EXPECT_TRUE (pin.isRunning());
    EXPECT_FALSE (slots.hasCapturePin());

    // The refusal must leave the pin running, or the step to pause on the next line would not test
    // run to pause.
    EXPECT_EQ (pin.setDeviceState (KsState::stop), ctl::StatusInvalidDeviceRequest);
    ASSERT_EQ (pin.setDeviceState (KsState::pause), ctl::StatusSuccess);
    EXPECT_FALSE (slots.hasRenderPin());
    EXPECT_FALSE (pin.isRunning());
}

// The capture slot holds one pin, and the last one to run takes it over. When the earlier pin
// pauses or closes, it may clear the slot only if the slot still refers to itself; otherwise the
// newer pin would fall silent.
TEST (PinStates, UnregisteringAPinLeavesAnotherPinsRegistration)
{
    RegisteredPins slots;
    // Held by pointer so that it can be closed in the middle of the test while the second pin
    // lives on.
    auto first = std::make_unique<AudioPin> (AudioPin::capturePinId, slots, 2, 192);
    AudioPin second (AudioPin::capturePinId, slots, 2, 192);

    for (auto* pin : {first.get(), &second})
    {
        pin->setDeviceState (KsState::acquire);
        pin->setDeviceState (KsState::run);
    }

    first->setDeviceState (KsState::pause);
    AudioPin* registered = nullptr;
    // The result tells whether a pin was there to call with, and the address kept by the lambda
    // tells which one.
    EXPECT_TRUE (slots.withCapturePin ([&] (AudioPin& p) { registered = &p; }));
    EXPECT_EQ (registered, &second);

    first.reset();
    EXPECT_TRUE (slots.hasCapturePin()) << "closing the old pin does not empty the slot either";
}

TEST (IntersectHandler, AnswersWithA104ByteStereoFormatOrTheReasonItCannot)
{
    // The pin offers exactly one format: up to 2 channels, 16 bits as both lowest and highest
    // depth, and 48000 as both lowest and highest rate.
    const auto pinRange = ks::encodeAudioRange (
        {ks::formatTypeAudio, ks::subtypePcm, ks::specifierWaveFormatEx, 2, 16, 16, 48000, 48000});
    // The one bits argument fills both the lower and the upper limit, so such a caller asks for a
    // single depth.
    auto caller = [] (uint32_t channels, uint32_t bits, uint32_t minRate, uint32_t maxRate)
    {
        return ks::encodeAudioRange (
            {ks::formatTypeAudio, ks::subtypePcm, ks::specifierWaveFormatEx, channels, bits, bits, minRate, maxRate});
    };

    struct Case
    {
        const char* what;
        std::array<uint8_t, 88> caller;
        size_t outputBytes;
        int32_t status;
        uint32_t reported;
    };
    // An empty output is a question about the size and gets 104 along with the overflow status,
    // while 103 bytes is one short and reports nothing. The channel count is a maximum, so a
    // caller with 8 covers the pin's 2 but a caller with 1 does not. The rates must overlap: 8000
    // to 192000 contains 48000, 44100 alone does not. A 200-byte buffer still reports 104.
    const Case cases[]{
        {"size query", caller (2, 16, 48000, 48000), 0, ctl::StatusBufferOverflow, 104},
        {"too small", caller (2, 16, 48000, 48000), 103, ctl::StatusBufferTooSmall, 0},
        {"match", caller (2, 16, 48000, 48000), 104, ctl::StatusSuccess, 104},
        {"wider caller", caller (8, 16, 8000, 192000), 200, ctl::StatusSuccess, 104},
        {"other rate", caller (2, 16, 44100, 44100), 104, ctl::StatusNoMatch, 0},
        {"mono", caller (1, 16, 48000, 48000), 104, ctl::StatusNoMatch, 0},
        {"24-bit only", caller (2, 24, 48000, 48000), 104, ctl::StatusNoMatch, 0},
    };

    for (const auto& c : cases)
    {
        std::vector<uint8_t> out (c.outputBytes);
        const auto result = intersectAudioRange (c.caller, pinRange, out);
        EXPECT_EQ (result.status, c.status) << c.what;
        EXPECT_EQ (result.bytes, c.reported) << c.what;

        // The fields depend on each other: 2 channels of 2 bytes give a sample size and block
        // align of 4, and 4 times 48000 gives 192000 bytes per second.
        if (result.status == ctl::StatusSuccess)
        {
            EXPECT_EQ (ks::read32 (out, ks::data_range::formatSize), 104u);
            EXPECT_EQ (ks::read32 (out, ks::data_range::sampleSize), 4u);
            EXPECT_EQ (ks::read16 (out, ks::wave_format::formatTag), 0xFFFE);
            EXPECT_EQ (ks::read16 (out, ks::wave_format::channels), 2);
            EXPECT_EQ (ks::read32 (out, ks::wave_format::samplesPerSec), 48000u);
            EXPECT_EQ (ks::read16 (out, ks::wave_format::blockAlign), 4);
            EXPECT_EQ (ks::read32 (out, ks::wave_format::avgBytesPerSec), 4u * 48000);
            EXPECT_EQ (ks::read16 (out, ks::wave_format::cbSize), 22);
            EXPECT_EQ (ks::read32 (out, ks::wave_format::channelMask), 3u);
            EXPECT_EQ (ks::readGuid (out, ks::wave_format::subFormat), ks::subtypePcm);
            EXPECT_EQ (ks::readGuid (out, ks::data_range::specifier), ks::specifierWaveFormatEx);
        }
    }

    std::vector<uint8_t> out (104);
    const auto full = caller (2, 16, 48000, 48000);
    // Only 40 of the 88 bytes are passed. The output is large enough and the full range would
    // match, so the short range alone causes the refusal.
    EXPECT_EQ (intersectAudioRange (std::span (full).first (40), pinRange, out).status, ctl::StatusNoMatch)
        << "a caller range too short for its fields";
}

TEST (PinProperties, PositionReportsThePinsByteCounterTwice)
{
    std::vector<uint8_t> small (15), data (16);
    EXPECT_EQ (getAudioPosition (5, small).status, ctl::StatusBufferTooSmall);

    // The counter is 4294967298, just above 32 bits, so a position cut to its lower half would
    // come back as 2 and fail.
    const auto result = getAudioPosition (0x1'0000'0002ull, data);
    EXPECT_EQ (result.status, ctl::StatusSuccess);
    EXPECT_EQ (result.bytes, 16u);
    EXPECT_EQ (ctl::readI64 (data, 0), 0x1'0000'0002ll);
    EXPECT_EQ (ctl::readI64 (data, 8), 0x1'0000'0002ll);
}

TEST (PinProperties, VolumeLevelIsStoredAndItsBasicSupportGrowsWithTheBuffer)
{
    // Builds the 40-byte property request; bytes outside the set, id and flags stay zero.
    auto request = [] (uint32_t id, uint32_t flags)
    {
        std::vector<uint8_t> p (40);
        ks::writeGuid (p, ks::property::set, ks::propertySetAudio);
        ks::write32 (p, ks::property::id, id);
        ks::write32 (p, ks::property::flags, flags);
        return p;
    };
    std::atomic<int32_t> level{0};

    std::vector<uint8_t> value (4);
    // The level is signed but travels as its 32-bit pattern, so -3000 is written and compared as
    // 4294964296.
    ks::write32 (value, 0, uint32_t (-3000));
    EXPECT_EQ (handleVolumeLevel (request (4, ks::property::typeSet), value, level).status, ctl::StatusSuccess);
    EXPECT_EQ (level.load(), -3000);

    std::vector<uint8_t> got (4);
    const auto get = handleVolumeLevel (request (4, ks::property::typeGet), got, level);
    EXPECT_EQ (get.bytes, 4u);
    EXPECT_EQ (ks::read32 (got, 0), uint32_t (-3000));
    // The property set is the right one here, so the id alone makes the request invalid.
    EXPECT_EQ (handleVolumeLevel (request (9, ks::property::typeGet), got, level).status, ctl::StatusInvalidParameter);
    std::vector<uint8_t> three (3);
    EXPECT_EQ (handleVolumeLevel (request (4, ks::property::typeGet), three, level).status, ctl::StatusBufferTooSmall);

    struct Case
    {
        size_t bytes;
        int32_t status;
        uint32_t reported;
    };
    // The answer comes in three sizes, 4, 40 and 72 bytes, and the largest that fits is given: 39
    // bytes get 4 and 71 get 40. Below 4 the status is invalid parameter, unlike the get request
    // above, which calls 3 bytes too small.
    for (const auto& c :
         {Case{3, ctl::StatusInvalidParameter, 0}, Case{4, ctl::StatusSuccess, 4}, Case{39, ctl::StatusSuccess, 4},
          Case{40, ctl::StatusSuccess, 40}, Case{71, ctl::StatusSuccess, 40}, Case{72, ctl::StatusSuccess, 72}})
    {
        std::vector<uint8_t> out (c.bytes);
        const auto r = handleVolumeLevel (request (4, ks::property::typeBasicSupport), out, level);
        EXPECT_EQ (r.status, c.status) << c.bytes;
        EXPECT_EQ (r.bytes, c.reported) << c.bytes;
        if (c.bytes >= 4 && r.status == ctl::StatusSuccess)
        {
            EXPECT_EQ (ks::read32 (out, 0), 0x203u);
        }
        // Only the full answer carries the volume range, whose lower end is negative and so is
        // converted back to signed.
        if (c.bytes >= 72)
        {
            EXPECT_EQ (ks::read32 (out, 4), 72u);
            EXPECT_EQ (int32_t (*ks::read32 (out, 64)), -11520);
            EXPECT_EQ (int32_t (*ks::read32 (out, 68)), 0);
        }
    }
}

TEST (FilterDescriptors, EachRateHasItsOwnReferenceStringUnderOneFriendlyName)
{
    const auto a = audioFilterDescriptor (44100), b = audioFilterDescriptor (48000), c = audioFilterDescriptor (96000);
    EXPECT_EQ (a.referenceString.size(), 11u);
    EXPECT_NE (a.referenceString, b.referenceString);
    EXPECT_NE (b.referenceString, c.referenceString);
    EXPECT_EQ (a.friendlyName, c.friendlyName);
    EXPECT_EQ (a.friendlyName.size(), 8u);

    // Asserted, because the lines below index into the pins and would read past the end of a
    // shorter list.
    ASSERT_EQ (b.pins.size(), 4u);
    EXPECT_EQ (b.pins[0].streamingRanges.size(), 2u);
    EXPECT_EQ (b.pins[0].streamingRanges[1].specifier, ks::specifierDSound);
    // The rate passed in reaches the ranges of the pins as well as the reference string.
    EXPECT_EQ (b.pins[2].streamingRanges[0].maximumRate, 48000u);
    EXPECT_EQ (b.pins[1].instancesPossible, 0);
    EXPECT_EQ (b.connections.size(), 5u);

    const auto control = controlFilterDescriptor();
    EXPECT_EQ (control.referenceString, L"xmosctl");
    EXPECT_TRUE (control.pins.empty());
}

} // namespace tz
