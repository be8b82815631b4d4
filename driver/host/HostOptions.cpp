/*
 * Turns the command line into a set of options or one error text, and holds the help text that
 * describes them. parseHostOptions walks the arguments once from left to right and stores each
 * accepted value straight into the options, so a later option overrides an earlier one for the
 * same setting. Numbers, USB IDs and audio sources go through small parsers that answer an empty
 * optional for bad input, which the walk turns into an error naming the option and its value. The
 * first error ends the walk.
 */
#include "driver/host/HostOptions.h"

#include "driver/core/settings/StreamFormat.h"

#include <charconv>

namespace tz
{

namespace
{
// The whole text has to be the number: from_chars stops at the first character it cannot use, so
// "48k" leaves `ptr` short of the end and is refused. It takes a leading minus but no plus, no
// leading space and, in base 16, no 0x prefix; a value too large for long comes back as an error.
std::optional<long> parseNumber (const std::string& text, int base)
{
    long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars (text.data(), end, value, base);
    if (error != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    return value;
}

// The prefix goes first because parseNumber would stop at its x. "0x3206" and "3206" give the same
// ID, while "0x" alone leaves an empty text and is refused. The range is checked on the long,
// before the cast could drop upper digits: "13206" is refused instead of turning into 0x3206.
std::optional<uint16_t> parseUsbId (std::string text)
{
    if (text.starts_with ("0x") || text.starts_with ("0X"))
        text = text.substr (2);
    const auto value = parseNumber (text, 16);
    if (!value || *value < 0 || *value > 0xffff)
        return std::nullopt;
    return uint16_t (*value);
}
} // namespace

std::optional<AudioSourceChoice> AudioSourceChoice::parse (const std::string& text)
{
    if (text == "silence")
        return AudioSourceChoice{Kind::silence, {}};
    if (text == "tone")
        return AudioSourceChoice{Kind::tone, {}};
    if (text == "noise")
        return AudioSourceChoice{Kind::noise, {}};
    // The size test refuses a bare "wav:" with no path after it; what follows the prefix is taken
    // as it stands, further colons included.
    if (text.starts_with ("wav:") && text.size() > 4)
        return AudioSourceChoice{Kind::wav, text.substr (4)};
    return std::nullopt;
}

ParsedOptions parseHostOptions (const std::vector<std::string>& arguments)
{
    ParsedOptions parsed;
    auto& o = parsed.options;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& name = arguments[i];
        if (name == "--help" || name == "-h")
        {
            // Parsing goes on after this flag, so a later bad argument still sets the error and
            // the caller can find both.
            o.showHelp = true;
            continue;
        }
        if (name == "--any-uac1" || name == "--probe")
        {
            (name == "--probe" ? o.probe : o.anyUac1) = true;
            continue;
        }

        // Options without a value are handled above, and a new one belongs there too, since
        // whatever gets here must have a following argument. The name is not looked up yet: a last
        // "--xyz" is reported as needing a value, a last "xyz" as an unknown argument.
        if (i + 1 >= arguments.size())
        {
            parsed.error = name.starts_with ("--") ? name + " needs a value" : "unknown argument " + name;
            return parsed;
        }
        // The next argument is consumed whatever it looks like, which lets "--clock-ppm -50"
        // through although its value starts with a dash.
        const auto& value = arguments[++i];
        // Sets the error and returns a copy of `parsed`, so the caller also gets the options
        // stored before the bad one.
        auto fail = [&] (const std::string& why)
        {
            parsed.error = name + " " + value + ": " + why;
            return parsed;
        };

        if (name == "--run-dir")
            o.runFolder = value;
        else if (name == "--state-dir")
            o.stateFolder = value;
        else if (name == "--instance-id")
        {
            // The ID names a folder inside the run folder, so it must be a single path component:
            // a slash would reach another level, and "." or ".." would mean the run folder itself
            // or its parent.
            if (value.empty() || value.find ('/') != std::string::npos || value == "." || value == "..")
                return fail ("not a plain name");
            o.instanceId = value;
        }
        else if (name == "--vid" || name == "--pid")
        {
            const auto id = parseUsbId (value);
            if (!id)
                return fail ("not a 16-bit hexadecimal ID");
            (name == "--vid" ? o.vendorId : o.productId) = *id;
        }
        else if (name == "--usb")
        {
            if (value != "sim" && value != "libusb")
                return fail ("sim or libusb");
            o.usb = value == "sim" ? HostOptions::UsbChoice::sim : HostOptions::UsbChoice::libusb;
        }
        else if (name == "--product")
            o.product = value;
        else if (name == "--interfaces")
        {
            const auto n = parseNumber (value, 10);
            // The empty test has to come first, here and in the other numeric checks, because
            // dereferencing an empty optional is undefined.
            if (!n || (*n != 1 && *n != 3))
                return fail ("1 (control only) or 3");
            o.interfaceCount = int (*n);
        }
        else if (name == "--rate")
        {
            const auto n = parseNumber (value, 10);
            if (!n || !StreamFormat::isValidRate (int32_t (*n)))
                return fail ("44100, 48000 or 96000");
            o.rate = int32_t (*n);
        }
        else if (name == "--clock-ppm")
        {
            const auto n = parseNumber (value, 10);
            // Both ends are allowed; a fraction such as "0.5" has already failed in parseNumber,
            // which stops at the point.
            if (!n || *n < -1000 || *n > 1000)
                return fail ("whole ppm from -1000 to 1000");
            o.clockPpm = double (*n);
        }
        else if (name == "--system-audio")
        {
            if (value == "sim")
                o.systemAudio = HostOptions::SystemAudio::sim;
            else if (value == "pipewire")
                o.systemAudio = HostOptions::SystemAudio::pipewire;
            else
                return fail ("sim or pipewire");
        }
        else if (name == "--mic" || name == "--render")
        {
            // "--mic wav:FILE" and "--mic-wav FILE" write the same field, so the later of the two
            // wins.
            const auto choice = AudioSourceChoice::parse (value);
            if (!choice)
                return fail ("silence, tone, noise or wav:FILE");
            (name == "--mic" ? o.microphone : o.render) = *choice;
        }
        else if (name == "--mic-wav")
            o.microphone = {AudioSourceChoice::Kind::wav, value};
        else if (name == "--headphones-wav")
            o.headphonesWav = value;
        else if (name == "--capture-wav")
            o.captureWav = value;
        else
        {
            parsed.error = "unknown option " + name;
            return parsed;
        }
    }
    return parsed;
}

std::string hostUsage()
{
    // This text is kept by hand beside the parser: a changed option, range or default has to be
    // changed here as well. The raw string ends at the first closing parenthesis directly followed
    // by a double quote, so the text must not contain that pair.
    return R"(Usage: tolvar-zel [options]

Runs the tolvar-zel driver as a host process with a USB headset, real or simulated, publishing
the device's interfaces in the run folder for ZEL Audio to find. Prints one status line naming
the device when it is up.

USB device:
  --usb sim|libusb       the simulated headset, or a real device through libusb (default: libusb
                         when a device the driver can stream on is plugged in, else sim). A real
                         device needs access to its node in /dev/bus/usb (the udev rule shipped
                         with the program); its two streaming interfaces are taken from the
                         kernel's driver while the host runs and given back when it exits
  --any-uac1             besides our models, any class-compliant USB Audio Class 1.0 device with
                         16-bit stereo playback and 16-bit mono or stereo capture
  --probe                print the USB audio devices libusb finds and whether the driver would
                         use them (claims nothing), then exit

Folders:
  --run-dir DIR          run folder of the device interfaces (default $TOLVAR_ZEL_RUN_DIR,
                         else $XDG_RUNTIME_DIR/tolvar-zel, else /tmp/tolvar-zel-<uid>)
  --state-dir DIR        folder of the persisted device settings, kept in
                         DIR/tolvar-zel-service.conf (default $XDG_STATE_HOME/tolvar-zel)
  --instance-id ID       the device's folder name in the run folder (usb-3206-6002-0001)

Simulated device (--usb sim):
  --vid HEX, --pid HEX   USB vendor and product IDs (3206, 6002)
  --product TEXT         product string ("ZEL USB Audio"; "ZEL Headset II..." is the second model)
  --interfaces 1|3       3: audio control, playback, capture; 1: audio control only
  --rate HZ              store HZ (44100, 48000, 96000) as the driver's rate before the device arrives
  --mic SOURCE           microphone: silence, tone, noise or wav:FILE (tone)
  --mic-wav FILE         the same as --mic wav:FILE
  --headphones-wav FILE  record what the device plays to its headphones
  --clock-ppm N          the device's clock runs N ppm faster (negative: slower) than the
                         system's, as a real crystal does (0; -1000..1000)

System audio (the audio filter's two pins):
  --system-audio pipewire|sim
                         pipewire: the device is a sink and a source of the desktop's PipeWire
                         server ("tolvar-zel.ID.sink", "tolvar-zel.ID.source", shown with the
                         product string); applications play to its headphones and record its
                         recording bus. While the server is away the device streams on and the
                         nodes come back when it does. sim: the two options below.
                         Default: pipewire when a PipeWire server answers, else sim.
  --render SOURCE        sim: system playback from silence, tone, noise or wav:FILE (silence)
  --capture-wav FILE     sim: record what the driver delivers to the recording pin

Signals:
  SIGTERM, SIGINT        system shutdown: the settings are saved, the host exits with 0
  SIGUSR1                surprise removal of the device (a real device's removal raises it too)
  SIGUSR2                the device arrives again (a real device's arrival raises it too)
  SIGRTMIN               the device goes to low power (D3)
  SIGRTMIN+1             the device returns to full power (D0)
  SIGRTMIN+2             the simulated device reports an event (its vendor request 0x42 answers 1
                         once)
  SIGRTMIN+3             print the vendor requests the device received since it arrived,
                         "vendor requests 0x41=2 0x42=130" (by bRequest, in hex)
  SIGRTMIN+4             print the state of the system audio, "system audio pipewire: sink
                         streaming fill 43.1 ms target 43.0 ms rate +200.0 ppm ..."

The status line names the system audio in use ("system audio pipewire" or "system audio sim").
)";
}

} // namespace tz
