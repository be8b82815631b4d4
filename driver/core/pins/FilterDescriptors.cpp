/*
 * Builds the descriptors as plain values, each call returning a fresh copy. The control filter
 * gets only names and a category, while the audio filter gets pins, nodes and the connections that
 * wire them into a playback and a recording path. Connections refer to nodes by position and
 * AudioFilter looks pins up by position, so the order of both lists must agree with the constants
 * in the header.
 */
#include "driver/core/pins/FilterDescriptors.h"

namespace tz
{

FilterDescriptor controlFilterDescriptor()
{
    FilterDescriptor f;
    f.referenceString = filters::controlName;
    f.friendlyName = filters::controlName;
    f.categories = {ks::categoryAudio};
    return f;
}

std::wstring audioFilterFriendlyName()
{
    return L"ZelAudio";
}

std::wstring audioFilterReferenceString (int32_t rate)
{
    // A rate other than 44100 or 96000 takes the 48000 suffix; 44100 gives "ZelAudio044".
    const wchar_t* suffix = rate == 44100 ? L"044" : (rate == 96000 ? L"096" : L"048");
    return audioFilterFriendlyName() + suffix;
}

FilterDescriptor audioFilterDescriptor (int32_t rate)
{
    FilterDescriptor f;
    f.referenceString = audioFilterReferenceString (rate);
    f.friendlyName = audioFilterFriendlyName();
    f.categories = {ks::categoryAudio, ks::categoryCapture, ks::categoryRender};

    const auto r = uint32_t (rate);
    // Minimum and maximum rate are both r, so a filter offers exactly one rate; the two ranges
    // differ only in their specifier.
    const std::vector<ks::AudioRange> ranges{
        {ks::formatTypeAudio, ks::subtypePcm, ks::specifierWaveFormatEx, 2, 16, 16, r, r},
        {ks::formatTypeAudio, ks::subtypePcm, ks::specifierDSound, 2, 16, 16, r, r},
    };

    using namespace filters;
    f.pins = {
        {playbackPin, DataFlow::in, Communication::sink, ks::categoryAudio, ranges, false, true, streamingPinFlags, 1,
         0},
        {headphoneBridgePin, DataFlow::out, Communication::bridge, ks::nodeSpeaker, {}, true, false, 0, 0, 0},
        {recordingPin, DataFlow::out, Communication::both, ks::categoryAudio, ranges, false, true, streamingPinFlags, 1,
         0},
        {microphoneBridgePin, DataFlow::in, Communication::none, ks::nodeMicrophone, {}, true, false, 0, 0, 0},
    };
    f.nodes = {{ks::nodeDac, false}, {ks::nodeAdc, false}, {ks::nodeVolume, true}};

    constexpr int filter = Connection::filter;
    // Signal enters a node at its pin 1 and leaves at its pin 0. Playback runs pin 0, DAC, pin 1;
    // recording runs pin 3, volume, ADC, pin 2.
    f.connections = {
        {filter, playbackPin, dacNode, 1},
        {dacNode, 0, filter, headphoneBridgePin},
        {filter, microphoneBridgePin, volumeNode, 1},
        {volumeNode, 0, adcNode, 1},
        {adcNode, 0, filter, recordingPin},
    };
    return f;
}

} // namespace tz
