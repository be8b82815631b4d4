/*
 * Plays one processor chain on an audio device and crossfades to another without making the audio
 * thread wait. A new chain is left in a single atomic slot; the audio thread takes it at the start
 * of a piece, runs both chains while the new one warms up and fades in, then puts the old one into
 * a ring. The owner collects replaced chains from there, so none is deleted on the audio thread.
 * While the device is stopped, offers switch at once under formatLock. A chain offered to a
 * running device must already be prepared for the current format, since taking it does not prepare
 * it.
 */
#include "ChainPlayer.h"

#include <cstdint>

namespace zel
{

namespace
{
// The offer slot: a processor's address, or one of these two (never a processor's address,
// which is aligned).
constexpr std::uintptr_t noOffer = 0;
// A null processor is a real offer, meaning silence, so it needs a value distinct from an empty
// slot.
constexpr std::uintptr_t silenceOffer = 1;

std::uintptr_t encodeOffer (juce::AudioProcessor* processor)
{
    return processor == nullptr ? silenceOffer : reinterpret_cast<std::uintptr_t> (processor);
}

// Callers must rule out noOffer first: an empty slot would otherwise be read as an offer of
// silence.
juce::AudioProcessor* decodeOffer (std::uintptr_t value)
{
    return value == silenceOffer ? nullptr : reinterpret_cast<juce::AudioProcessor*> (value);
}

// Enough for a burst of keyboard notes in one block; the collector drops what does not fit.
constexpr int midiBytesReserved = 2048;
} // namespace

ChainPlayer::ChainPlayer()
{
    midi.ensureSize (midiBytesReserved);
    fadingMidi.ensureSize (midiBytesReserved);
}

ChainPlayer::~ChainPlayer() = default;

void ChainPlayer::prepare (juce::AudioProcessor& processor, const Format& f)
{
    processor.setPlayConfigDetails (f.numInputs, f.numOutputs, f.sampleRate, f.blockSize);
    // The precision must be settled before prepareToPlay, where a processor sets itself up for it.
    // One that cannot work in double gets single, and render converts as needed.
    processor.setProcessingPrecision (f.doublePrecision && processor.supportsDoublePrecisionProcessing()
                                          ? juce::AudioProcessor::doublePrecision
                                          : juce::AudioProcessor::singlePrecision);
    processor.prepareToPlay (f.sampleRate, f.blockSize);
}

ChainPlayer::Format ChainPlayer::getFormat() const
{
    const std::lock_guard<std::mutex> lock (formatLock);
    return format;
}

// Changes only the wanted format. The chain now playing keeps its precision until the device
// starts again or another chain replaces it; the raised generation tells holders of an older
// Format that theirs is out of date.
void ChainPlayer::setDoublePrecisionProcessing (bool doublePrecision)
{
    const std::lock_guard<std::mutex> lock (formatLock);
    if (format.doublePrecision == doublePrecision)
        return;
    format.doublePrecision = doublePrecision;
    ++format.generation;
}

bool ChainPlayer::getDoublePrecisionProcessing() const
{
    return getFormat().doublePrecision;
}

//==============================================================================
void ChainPlayer::offer (juce::AudioProcessor* next)
{
    latestOffer = next;
    const std::lock_guard<std::mutex> lock (formatLock);

    if (!format.running)
    {
        // No block runs, and none starts before the lock is let go: switch here.
        const auto untaken = offered.exchange (noOffer);
        // An offer of silence leaves no processor to return.
        if (untaken != noOffer && decodeOffer (untaken) != nullptr)
            handBack (decodeOffer (untaken));
        handBack (std::exchange (fadingOut, nullptr));
        fading = false;
        handBack (std::exchange (playing, next));
        return;
    }

    // An offer the audio thread has not taken yet never played: it comes straight back.
    const auto untaken = offered.exchange (encodeOffer (next));
    // The exchange decides who has the old offer: either the audio thread took it, or it comes
    // back here, never both. It goes into a plain vector rather than the ring, whose writer is the
    // audio thread while the device runs. That vector has no lock, so offer and takeHandedBack
    // must be called from the same thread.
    if (untaken != noOffer)
        if (auto* never = decodeOffer (untaken))
            untakenOffers.push_back (never);
}

std::vector<juce::AudioProcessor*> ChainPlayer::takeHandedBack()
{
    auto result = std::exchange (untakenOffers, {});
    // The scope marks the entries as read when it is destroyed, so they are copied out before
    // their places can be written again.
    const auto scope = handBackFifo.read (handBackFifo.getNumReady());
    scope.forEach ([&] (int index) { result.push_back (handBackRing[(size_t)index]); });
    return result;
}

// The ring allows one writer at a time: the audio thread while blocks run, otherwise a thread that
// holds formatLock.
void ChainPlayer::handBack (juce::AudioProcessor* processor)
{
    if (processor == nullptr)
        return;
    // At most three processors are ever out (playing, fading out, offered): the ring never fills.
    const auto scope = handBackFifo.write (1);
    scope.forEach ([&] (int index) { handBackRing[(size_t)index] = processor; });
}

//==============================================================================
void ChainPlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const std::lock_guard<std::mutex> lock (formatLock);

    // No block runs now: a switch under way ends at once, and an offer is taken as it is.
    handBack (std::exchange (fadingOut, nullptr));
    fading = false;
    if (const auto untaken = offered.exchange (noOffer); untaken != noOffer)
        handBack (std::exchange (playing, decodeOffer (untaken)));

    format.sampleRate = device->getCurrentSampleRate();
    // At least 1, because the callback steps through a block by this size.
    format.blockSize = juce::jmax (1, device->getCurrentBufferSizeSamples());
    format.numInputs = device->getActiveInputChannels().countNumberOfSetBits();
    format.numOutputs = device->getActiveOutputChannels().countNumberOfSetBits();
    format.running = true;
    ++format.generation;

    // At least two channels, so that a stereo chain can run on a mono device; render refuses a
    // chain wider than the buffers.
    allocateBuffers (juce::jmax (2, format.numInputs, format.numOutputs), format.blockSize);
    // At least 1, as the fade's gains are divided by it.
    fadeLength = juce::jmax (1, juce::roundToInt (crossfadeSeconds * format.sampleRate));
    maxPriming = juce::roundToInt (maxPrimingSeconds * format.sampleRate);
    midiCollector.reset (format.sampleRate);

    // The chain may have been offered while the device was stopped or prepared for another format,
    // so it is prepared here, after any switch and with the new format filled in.
    if (playing != nullptr)
        prepare (*playing, format);
}

void ChainPlayer::audioDeviceStopped()
{
    const std::lock_guard<std::mutex> lock (formatLock);

    handBack (std::exchange (fadingOut, nullptr));
    fading = false;
    if (const auto untaken = offered.exchange (noOffer); untaken != noOffer)
        handBack (std::exchange (playing, decodeOffer (untaken)));

    if (playing != nullptr)
        playing->releaseResources();

    // From here on offer switches directly instead of leaving the chain for a block that will not
    // come.
    format.running = false;
}

void ChainPlayer::allocateBuffers (int channels, int samples)
{
    capacity = samples;
    playingBuffer.setSize (channels, samples);
    fadingBuffer.setSize (channels, samples);
    // One double buffer serves both chains, because render runs them one after the other and
    // copies each result out before returning.
    doubleBuffer.setSize (channels, samples);
}

//==============================================================================
void ChainPlayer::takeOffer()
{
    // The waiting offer stays in the slot, where a newer one may still replace it.
    if (fading)
        return; // the next switch starts once this one is over

    const auto value = offered.exchange (noOffer);
    if (value == noOffer)
        return;

    auto* next = decodeOffer (value);
    // Offering the chain that already plays must not start a fade: the same processor would be run
    // twice per piece and then handed back while in use.
    if (next == playing)
        return;

    fadingOut = playing;
    playing = next;
    fading = true;
    fadePosition = 0;
    // A switch to silence has nothing to warm up and fades at once.
    priming = playing != nullptr;
    primed = 0;
    // Limited to maxPriming, so a chain that reports a huge latency cannot hold up the switch.
    primedAtLeast = playing != nullptr ? juce::jlimit (0, maxPriming, playing->getLatencySamples()) : 0;
}

void ChainPlayer::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                    int numOutputs, int numSamples,
                                                    const juce::AudioIODeviceCallbackContext&)
{
    // True until the device has first started; there are no buffers to render into yet.
    if (capacity <= 0)
    {
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], numSamples);
        return;
    }

    // Longer blocks than the device announced are played in pieces the buffers hold.
    std::array<const float*, 32> pieceInputs{};
    std::array<float*, 32> pieceOutputs{};
    const auto ins = juce::jmin (numInputs, (int)pieceInputs.size());
    const auto outs = juce::jmin (numOutputs, (int)pieceOutputs.size());

    // With a capacity of 512, a block of 1200 samples is played as 512, 512 and 176.
    for (int start = 0; start < numSamples; start += capacity)
    {
        const auto length = juce::jmin (capacity, numSamples - start);
        for (int channel = 0; channel < ins; ++channel)
            pieceInputs[(size_t)channel] = inputs[channel] != nullptr ? inputs[channel] + start : nullptr;
        for (int channel = 0; channel < outs; ++channel)
            pieceOutputs[(size_t)channel] = outputs[channel] != nullptr ? outputs[channel] + start : nullptr;

        processPiece (pieceInputs.data(), ins, pieceOutputs.data(), outs, length);
    }
}

void ChainPlayer::processPiece (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                int numSamples)
{
    takeOffer();

    midi.clear();
    midiCollector.removeNextBlockOfMessages (midi, numSamples);

    const bool newPlayed = render (playing, inputs, numInputs, playingBuffer, midi, numSamples);

    if (fading)
    {
        // Priming ends with the first block that sounds once the reported latency has passed.
        if (priming)
        {
            const bool sounds = newPlayed && playingBuffer.getMagnitude (0, numSamples) > soundLevel;
            // Example with a latency of 1000, pieces of 480 and a larger maxPriming: primed goes
            // 0, 480, 960, 1440, so three pieces are held back and the fourth starts the fade if
            // it sounds. A chain that stays silent is let in once primed reaches maxPriming.
            priming = primed < maxPriming && (primed < primedAtLeast || !sounds);
            primed += priming ? numSamples : 0;
        }
        // Live MIDI goes to the new chain alone, so a note is not played by both; the old chain
        // gets an empty buffer.
        fadingMidi.clear();
        const bool oldPlayed = render (fadingOut, inputs, numInputs, fadingBuffer, fadingMidi, numSamples);

        // Equal gain: the two gains always add up to 1. A fade that does not end on a block's
        // edge ends with that block, a little slower.
        const auto from = priming ? 0.0f : (float)fadePosition / (float)fadeLength;
        // With a fade of 1000 and pieces of 480 the new chain's gain runs 0 to 0.48, 0.48 to 0.96,
        // then 0.96 to 1. While priming both ends are 0, which keeps the old chain at full level.
        const auto to = priming ? 0.0f : juce::jmin (1.0f, (float)(fadePosition + numSamples) / (float)fadeLength);

        for (int channel = 0; channel < playingBuffer.getNumChannels(); ++channel)
        {
            if (newPlayed)
                playingBuffer.applyGainRamp (channel, 0, numSamples, from, to);
            else
                playingBuffer.clear (channel, 0, numSamples);

            if (oldPlayed)
                playingBuffer.addFromWithRamp (channel, 0, fadingBuffer.getReadPointer (channel), numSamples,
                                               1.0f - from, 1.0f - to);
        }

        if (!priming)
            fadePosition += numSamples;

        // Cannot hold during priming, when the position is still 0 and fadeLength is at least 1.
        if (fadePosition >= fadeLength)
        {
            fading = false;
            handBack (std::exchange (fadingOut, nullptr));
            // Raised after the hand-back, so a reader that loads the new count with acquire order
            // will also find the old chain in the ring.
            switchCount.fetch_add (1, std::memory_order_release);
        }
    }
    else if (!newPlayed)
    {
        playingBuffer.clear (0, numSamples);
    }

    for (int channel = 0; channel < numOutputs; ++channel)
    {
        if (outputs[channel] == nullptr)
            continue;
        if (channel < playingBuffer.getNumChannels())
            juce::FloatVectorOperations::copy (outputs[channel], playingBuffer.getReadPointer (channel), numSamples);
        else
            juce::FloatVectorOperations::clear (outputs[channel], numSamples);
    }
}

// Returns false when the chain did not run, with the buffer's first numSamples silent. On true the
// buffer holds the chain's output.
bool ChainPlayer::render (juce::AudioProcessor* chain, const float* const* inputs, int numInputs,
                          juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiBuffer, int numSamples)
{
    buffer.clear (0, numSamples);

    if (chain == nullptr)
        return false;

    const auto chainIns = chain->getTotalNumInputChannels();
    // processBlock works in place, so the view needs room for the inputs or the outputs, whichever
    // are more.
    const auto channels = juce::jmax (chainIns, chain->getTotalNumOutputChannels());
    if (channels > buffer.getNumChannels())
        return false;

    // The chain's inputs repeat the device's when it has more (a mono microphone into a
    // stereo chain), as the framework's player does.
    for (int channel = 0; channel < chainIns && numInputs > 0; ++channel)
        if (const auto* source = inputs[channel % numInputs])
            buffer.copyFrom (channel, 0, source, numSamples);

    // The audio thread must not wait for a thread that holds the chain's lock; it gives up this
    // piece instead. The suspended flag is read under the same lock, which is then held through
    // processBlock.
    const juce::ScopedTryLock locked (chain->getCallbackLock());
    if (!locked.isLocked() || chain->isSuspended())
    {
        // The device's input is already in the buffer and must not be heard as output.
        buffer.clear (0, numSamples);
        return false;
    }

    // Asks the chain itself rather than the format, since during a switch the two chains may
    // differ in precision.
    if (chain->isUsingDoublePrecision())
    {
        juce::AudioBuffer<double> view (doubleBuffer.getArrayOfWritePointers(), channels, numSamples);
        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* from = buffer.getReadPointer (channel);
            auto* to = view.getWritePointer (channel);
            for (int i = 0; i < numSamples; ++i)
                to[i] = (double)from[i];
        }

        chain->processBlock (view, midiBuffer);

        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* from = view.getReadPointer (channel);
            auto* to = buffer.getWritePointer (channel);
            for (int i = 0; i < numSamples; ++i)
                to[i] = (float)from[i];
        }
    }
    else
    {
        // The view borrows the buffer's memory, so the chain sees just its own channel count and
        // the piece's length even when the buffer is larger.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, numSamples);
        chain->processBlock (view, midiBuffer);
    }

    // Channels the chain does not produce stay silent rather than echo its input.
    for (int channel = chain->getTotalNumOutputChannels(); channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    return true;
}

} // namespace zel
