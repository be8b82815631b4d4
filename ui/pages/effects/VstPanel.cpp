/*
 * Turns clicks and knob movements into settings requests to the device and into direct changes of
 * the engine's playback and surround fields. State comes back by three routes: refreshMixer()
 * reads the device's mixer, the engine's change messages set the engine switch, and a timer feeds
 * the level meter. Controls are updated without notification on these routes, so showing a state
 * never sends it back as a command. Effect presets take a separate path of posted messages, from
 * requestEffect() to the graph host and back through handleMessage().
 */
#include "VstPanel.h"
#include "base/AsyncDialogs.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "base/ProgramFolder.h"
#include "ui/grapheditor/MainHostWindow.h"
#include "ui/pages/TitledPage.h"

namespace zel
{

namespace
{
// Needed for the Chinese literals, because juce::String's plain const char* constructor expects
// ASCII.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

constexpr juce::uint32 knobColour = 0xff4caee5;
constexpr int knobSize = 50, firstKnobX = 375, knobY = 3;

// Indexed by Knob, so the order must stay that of the enum and of knobSelectors: entry 2 labels
// the microphone knob, whose volume goes out under VolumeRecMain.
const char* const knobTexts[]{"主播放", "伴奏", "麦克风", "总监听", "总录音"};
const char* const channelSuffixes[]{"dB 左", "dB 右", "dB 中", "dB 低音", "dB 侧左", "dB 侧右", "dB 后左", "dB 后右"};

// The device's processing of the music channels and the engine's listening path per mode.
struct ModeSettings
{
    int32_t processMusic;
    int32_t surroundMode;
    bool playback;
};
// Indexed by Mode. The plain mode turns the device's music processing and the engine's playback
// off; the two others turn both on and differ in surroundMode, 1 or 2.
constexpr ModeSettings modeSettings[]{{0, 0, false}, {1, 1, true}, {1, 2, true}};
} // namespace

VstPanel::VstPanel (MyDevice* deviceGiven, SpecialAudioMgr& engineGiven, juce::File effectFolder,
                    GraphHost graphHostChoice)
    : device (deviceGiven), engine (&engineGiven), engineSwitch (utf8 ("效果开关")), monitorSwitch (utf8 ("耳返")),
      shareMusicSwitch (utf8 ("别人听见我放歌")), removeVocalsSwitch (utf8 ("消除歌曲中人声")),
      duckingSwitch (utf8 ("音乐闪避")), musicSwitch (utf8 ("主播放EQ")), customEqButton (utf8 ("自定义EQ参数")),
      effectLabel ({}, utf8 ("当前音效:[默认]")),
      presetBrowser (*this, effectFolder != juce::File() ? effectFolder : ProgramFolder::writableFile ("effect")),
      microphoneGroup ({}, utf8 ("麦克风效果")), listeningGroup ({}, utf8 ("听觉效果")),
      footstepsSwitch (utf8 ("游戏脚步枪声增强")), bassSwitch (utf8 ("音乐低音增强"))
{
    // Promises JUCE that paint() covers the whole area, so the fillAll() there must stay.
    setOpaque (true);

    // The group frames lie behind everything inside them.
    addAndMakeVisible (microphoneGroup);
    addAndMakeVisible (listeningGroup);
    for (auto* group : {&microphoneGroup, &listeningGroup})
    {
        group->setColour (juce::GroupComponent::textColourId, juce::Colours::white);
        group->setColour (juce::GroupComponent::outlineColourId, juce::Colour (0xff5a5d62));
    }

    engineSwitch.setBounds (0, 0, 190, 40);
    engineSwitch.addListener (this);
    addAndMakeVisible (engineSwitch);

    levelMeter.setBounds (0, 45, 190, 20);
    addAndMakeVisible (levelMeter);

    monitorSwitch.setBounds (200, 10, 130, 20);
    shareMusicSwitch.setBounds (330, 10, 130, 20);
    removeVocalsSwitch.setBounds (0, 0, 130, 20);
    duckingSwitch.setBounds (200, 40, 130, 20);
    for (auto* toggle : {&monitorSwitch, &duckingSwitch})
    {
        toggle->addListener (this);
        addAndMakeVisible (toggle);
    }

    for (int i = 0; i < numKnobs; ++i)
    {
        auto& knob = knobs[(size_t)i];
        knob.setSliderStyle (juce::Slider::Rotary);
        // Values snap to even numbers: a device level of 51 is shown as 52, but refreshMixer()
        // sets it without notification, so the device keeps 51.
        knob.setRange (0.0, 100.0, 2.0);
        knob.setValue (100.0, juce::dontSendNotification);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        knob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (knobColour));
        knob.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (knobColour));
        knob.setLookAndFeel (&knobLook);
        // The knobs stand side by side at x = 375, 425, 475, 525 and 575, with their labels
        // directly below at y = 53.
        knob.setBounds (firstKnobX + i * knobSize, knobY, knobSize, knobSize);
        knob.addListener (this);
        addAndMakeVisible (knob);

        auto& label = knobLabels[(size_t)i];
        label.setText (utf8 (knobTexts[i]), juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setBounds (knob.getX(), knob.getBottom(), knobSize, 16);
        addAndMakeVisible (label);
    }

    // Laid out, never shown: the music path follows the modes and the device's mixer state.
    musicSwitch.setBounds (knobs.back().getRight() + 5, 15, 110, 20);
    musicSwitch.addListener (this);

    customEqButton.setBounds (470, 525, 120, 20);
    customEqButton.addListener (this);
    addAndMakeVisible (customEqButton);

    effectLabel.setBounds (20, 100, 200, 20);
    effectLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    // A long preset name is squeezed to 70 % of its width before it is cut short.
    effectLabel.setMinimumHorizontalScale (0.7f);
    addAndMakeVisible (effectLabel);

    addAndMakeVisible (presetBrowser);

    const char* const modeTexts[]{"纯净原声", "开启虚拟7.1声道效果", "耳机声音EQ均衡效果"};
    const int modeY[]{110, 230, 470};
    for (int m = 0; m < numModes; ++m)
    {
        auto& button = modeButtons[(size_t)m];
        button.setButtonText (utf8 (modeTexts[m]));
        button.setBounds (300, modeY[m], 200, 20);
        button.addListener (this);
        addAndMakeVisible (button);
    }

    wavePicture.setImage (ProgramFolder::loadImage ("img2/blue-wave-30x60.png"));
    wavePicture.setBounds (300, 140, 120, 60);
    surroundPicture.setImage (ProgramFolder::loadImage ("img2/v71.png"));
    surroundPicture.setBounds (305, 260, 104, 116);
    for (auto* picture : {&wavePicture, &surroundPicture})
    {
        picture->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (picture);
    }

    for (size_t i = 0; i < channelSliders.size(); ++i)
    {
        auto& slider = channelSliders[i];
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setRange (-10.0, 10.0, 1.0);
        slider.setValue (0.0, juce::dontSendNotification);
        slider.setTextValueSuffix (utf8 (channelSuffixes[i]));
        slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, 20);
        slider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff4a4d52));
        // The eight rows start at y = 260 and the last ends at 455, just above the third mode
        // button at 470.
        slider.setBounds (429, 260 + 25 * (int)i, 200, 20);
        addAndMakeVisible (slider);
    }

    footstepsSwitch.setBounds (320, 500, 150, 20);
    bassSwitch.setBounds (320, 525, 100, 20);
    addAndMakeVisible (footstepsSwitch);
    addAndMakeVisible (bassSwitch);

    refreshMixer();
    // The engine may already have its device when the page is made, so the switch is set once
    // here; change messages keep it right afterwards.
    showEngineState();
    engine->addChangeListener (this);
    // The interval also sets how fast the meter falls: at 20 ticks a second and 0.02 per update, a
    // full-scale level needs 50 updates, or 2.5 seconds, to reach zero.
    startTimer (50);

    // The start-up preset, loaded once there is a graph host.
    effectWaitingForHost = "default";

    if (graphHostChoice == GraphHost::own)
    {
        // Kept for its graph and its relay; the page never shows it.
        const auto effects = effectFolder != juce::File() ? effectFolder : ProgramFolder::writableFile ("effect");
        // The host works from the same preset tree as the browser. setGraphHost() then posts it
        // the "default" request left waiting above.
        ownGraphHost = std::make_unique<MainHostWindow> (*engine, this, effects.getParentDirectory());
        setGraphHost (ownGraphHost.get());
    }
}

VstPanel::~VstPanel()
{
    // The page's own host was given a pointer to this page, so it goes first, while the page is
    // still whole. The borrowed pointer is cleared beforehand so that it never refers to a deleted
    // host.
    if (graphHost == ownGraphHost.get())
        graphHost = nullptr;
    ownGraphHost.reset();
    stopTimer();
    engine->removeChangeListener (this);
    // Stores the equaliser's state while the plug-in and the settings are still there.
    eqWindow.reset();
    // knobLook is declared after the knobs and therefore destroyed before them, so they must let
    // go of it here.
    for (auto& knob : knobs)
        knob.setLookAndFeel (nullptr);
}

//==============================================================================
void VstPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (TitledPage::backgroundColour));

    // 0x33 of 255 is 20 % opacity. The cast selects the byte overload of withAlpha(); the other
    // one takes a float from 0 to 1.
    g.setColour (juce::Colour (0xff808080).withAlpha ((juce::uint8)0x33));
    g.fillRoundedRectangle (350.0f, 4.0f, 20.0f, 65.0f, 4.0f);

    g.setColour (juce::Colours::white);
    g.setFont (15.0f);
    g.drawMultiLineText (utf8 ("音\n量\n区"), 354, 25, 65);
}

void VstPanel::resized()
{
    const auto h = getHeight();
    // At a height of 600 the browser is 465 high and ends at 585, 15 above the lower edge of the
    // frame around it.
    presetBrowser.setBounds (20, 120, 200, h - 135);
    microphoneGroup.setBounds (0, 80, 270, h - 80);
    listeningGroup.setBounds (280, 80, 380, h - 80);
    if (ownGraphHost != nullptr)
        ownGraphHost->setBounds (200, 80, getWidth() - 200, h - 80);
}

//==============================================================================
juce::String VstPanel::currentEffectText (const juce::String& name)
{
    return utf8 ("当前效果:") + name;
}

juce::String VstPanel::pendingEffectText (const juce::String& name)
{
    return currentEffectText (name) + utf8 (" (加载中)");
}

juce::String VstPanel::failedEffectText (const juce::String& name)
{
    return currentEffectText (name) + utf8 (" (加载失败)");
}

void VstPanel::handleMessage (const juce::Message& message)
{
    // Requests and the host's replies both arrive here; other message types and codes are ignored.
    const auto* m = dynamic_cast<const MyMessage*> (&message);
    if (m == nullptr)
        return;

    switch (m->code)
    {
    case MessageCodes::effectByName:
        requestEffect (m->text1);
        break;
    case MessageCodes::effectCurrent:
    case MessageCodes::effectLoadFailed:
    {
        const bool loaded = m->code == MessageCodes::effectCurrent;
        effectLabel.setText (loaded ? currentEffectText (m->text1) : failedEffectText (m->text1),
                             juce::dontSendNotification);
        if (replyListener != nullptr)
        {
            // The message queue owns the incoming message, so a copy is forwarded. postMessage()
            // takes ownership of it, hence the release().
            auto reply = std::make_unique<MyMessage> (m->code, m->text1);
            reply->args = m->args;
            reply->text2 = m->text2;
            replyListener->postMessage (reply.release());
        }
        break;
    }
    default:
        break;
    }
}

void VstPanel::requestEffect (const juce::String& name)
{
    requestedEffect = name;
    // Not current until the graph host says it loaded: a failed load leaves the previous graph
    // playing.
    effectLabel.setText (pendingEffectText (name), juce::dontSendNotification);

    // Without a host only one name is kept: requests for "a" and then "b" leave "b" waiting, and
    // either would replace the start-up "default".
    if (graphHost != nullptr)
        graphHost->postMessage (new MyMessage (MessageCodes::effectByName, name));
    else
        effectWaitingForHost = name;
}

void VstPanel::setGraphHost (juce::MessageListener* host)
{
    graphHost = host;

    // std::exchange() empties the waiting name as it is posted, so a host set later does not get
    // the same request again. Setting nullptr leaves the name waiting.
    if (graphHost != nullptr && effectWaitingForHost.isNotEmpty())
        graphHost->postMessage (new MyMessage (MessageCodes::effectByName, std::exchange (effectWaitingForHost, {})));
}

//==============================================================================
void VstPanel::reset()
{
    ++resetCount;
    engineSwitch.setToggleState (false, juce::dontSendNotification);
    engine->closeAudioDevice();
}

// Changes only what the switches show: nothing is sent to the device and the engine is not closed
// here.
void VstPanel::switchOffWithoutNotification()
{
    // The casts give the list a single element type, which EngineToggle and MyToggle alone would
    // not.
    for (auto* toggle : {(juce::Button*)&engineSwitch, (juce::Button*)&monitorSwitch, (juce::Button*)&duckingSwitch})
        toggle->setToggleState (false, juce::dontSendNotification);
}

bool VstPanel::deviceIsOpen() const
{
    return device != nullptr && device->isOpen();
}

// Returns -1 when the device is not open, otherwise the result of settingsRequest().
// refreshMixer() treats a negative result as failure; the callers that set a value ignore it.
int VstPanel::send (const ctl::SettingsPacket& packet, ctl::SettingsPacket* reply)
{
    if (!deviceIsOpen())
        return -1;

    // The request is handed a reply buffer in either case, a scratch one when the caller wants no
    // reply.
    ctl::SettingsPacket ignored{};
    auto& into = reply != nullptr ? *reply : ignored;
    return device->settingsRequest (packet.data(), (int)packet.size(), into.data(), (int)into.size());
}

void VstPanel::refreshMixer()
{
    if (!deviceIsOpen())
        return;

    ctl::SettingsPacket reply{};
    // A failed read leaves the switches, the knobs and the engine as they were.
    if (send (ctl::makeSettingsGet (ctl::GetMixerState), &reply) < 0)
        return;

    const auto state = ctl::decodeMixerState (reply);
    monitorSwitch.setToggleState (state.switchMonitor != 0, juce::dontSendNotification);
    duckingSwitch.setToggleState (state.switchDodge != 0, juce::dontSendNotification);

    const std::pair<Knob, int32_t> levels[]{{mainPlayback, state.play12vol},
                                            {accompaniment, state.play34vol},
                                            {monitorTotal, state.playmainvol},
                                            {microphone, state.recmainvol},
                                            {recordingTotal, state.rec12vol}};
    // Seen as unsigned, -1 becomes 4294967295 and fails the single comparison. A rejected level
    // leaves its knob where it was, while the others are still set.
    for (auto [knob, level] : levels)
        if ((uint32_t)level <= 100u) // negative levels count as out of range too
            knobs[(size_t)knob].setValue (level, juce::dontSendNotification);

    const bool processMusic = state.switchProcessMusic != 0;
    musicSwitch.setToggleState (processMusic, juce::dontSendNotification);
    // The engine's playback goes with the device's music processing, a pairing that the mode table
    // and the music switch keep too.
    engine->playbackEnabled = processMusic;
}

//==============================================================================
void VstPanel::buttonClicked (juce::Button* button)
{
    if (button == &engineSwitch)
        return engineSwitchClicked();

    // JUCE flips the toggle before it calls the listeners, so the state read here is the new one.
    if (button == &monitorSwitch || button == &duckingSwitch)
        return (void)send (ctl::makeSettingsSet (button == &monitorSwitch ? ctl::SetSwitchMonitor : ctl::SetSwitchDodge,
                                                 button->getToggleState() ? 1 : 0));

    if (button == &musicSwitch)
    {
        const bool on = musicSwitch.getToggleState();
        send (ctl::makeSettingsSet (ctl::SetSwitchProcessMusic, on ? 1 : 0));
        engine->playbackEnabled = on;
        return;
    }

    for (int m = 0; m < numModes; ++m)
        if (button == &modeButtons[(size_t)m])
            return modeButtonClicked ((Mode)m);

    if (button == &customEqButton)
    {
        // Made on the first click and then kept, so later clicks bring back the same window.
        // toFront (false) raises it without taking the keyboard focus.
        if (eqWindow == nullptr)
            eqWindow = std::make_unique<EQPluginWindow>();
        eqWindow->setVisible (true);
        eqWindow->toFront (false);
    }
}

void VstPanel::engineSwitchClicked()
{
    if (!engineSwitch.getToggleState())
    {
        engine->closeAudioDevice();
        return;
    }

    if (deviceIsOpen())
        send (ctl::makeSettingsSet (ctl::SetSwitchProcessMusic, 0));

    // Set before the audio device opens, so the engine starts with the settings of the plain mode:
    // no music processing, no playback, surroundMode 0.
    engine->playbackEnabled = false;
    engine->surroundMode = 0;

    if (!deviceIsOpen())
    {
        showWarning (utf8 ("设备未连接,重新插上设备试试."));
        engineSwitch.setToggleState (false, juce::dontSendNotification);
        return;
    }

    // initialiseDefaultDevice() returns an error text, empty on success. The second test catches
    // the case where no error is reported and there is still no device.
    if (engine->initialiseDefaultDevice().isNotEmpty() || engine->getCurrentAudioDevice() == nullptr)
    {
        showWarning (utf8 ("打开效果引擎失败!"));
        engineSwitch.setToggleState (false, juce::dontSendNotification);
    }
}

void VstPanel::modeButtonClicked (Mode mode)
{
    // A click that turns the active button off ends here, so the device and the engine keep that
    // mode's settings.
    if (!modeButtons[(size_t)mode].getToggleState())
        return;

    // Makes the buttons exclusive. Choosing surround, for example, clears the two others, sends 1
    // for music processing, and sets surroundMode to 1 and playbackEnabled to true.
    for (int m = 0; m < numModes; ++m)
        if (m != mode)
            modeButtons[(size_t)m].setToggleState (false, juce::dontSendNotification);

    const auto& settings = modeSettings[mode];
    send (ctl::makeSettingsSet (ctl::SetSwitchProcessMusic, settings.processMusic));
    engine->surroundMode = settings.surroundMode;
    engine->playbackEnabled = settings.playback;
}

// The range's step of 2 keeps knob values whole, so the cast loses nothing: the microphone knob at
// 40 sends VolumeRecMain with 40. Without an open device, send() drops the change.
void VstPanel::sliderValueChanged (juce::Slider* slider)
{
    for (size_t k = 0; k < knobs.size(); ++k)
        if (slider == &knobs[k])
            send (ctl::makeSettingsSet (ctl::SetVolume, knobSelectors[k], (int32_t)knobs[k].getValue()));
}

void VstPanel::showWarning (const juce::String& text)
{
    showMessageAsync (juce::MessageBoxIconType::WarningIcon, utf8 ("提示"), text, utf8 ("确定"), this, nullptr);
}

//==============================================================================
void VstPanel::timerCallback()
{
    // Peaks since the previous tick, raised by the audio thread through atomics.
    // Taken even without a device, so that a reopened engine starts from fresh peaks.
    const auto readings = engine->takeLevelReadings();
    // Zeros let the bars sink at their usual rate once the engine has no device, instead of
    // freezing at the last level.
    if (engine->getCurrentAudioDevice() != nullptr)
        levelMeter.update (readings.first, readings.second);
    else
        levelMeter.update (0.0, 0.0);
}

void VstPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    showEngineState();
}

void VstPanel::showEngineState()
{
    // With a notification this would run engineSwitchClicked(), and merely showing the state would
    // open or close the audio device.
    engineSwitch.setToggleState (engine->getCurrentAudioDevice() != nullptr, juce::dontSendNotification);
}

} // namespace zel
