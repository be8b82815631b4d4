#!/usr/bin/env python3
"""Writes the seed inputs of the file-reader fuzz targets into fuzz/seeds/<target>/: the files
the program ships, files as the program and the driver write them, and a few hand-made edge
cases. Run it again after changing it; the seeds are kept in the repository."""
import os
import shutil
import struct

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def settings_file(values):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "", "<PROPERTIES>"]
    lines += ['  <VALUE name="%s" val="%s"/>' % kv for kv in values]
    lines += ["</PROPERTIES>", ""]
    return "\n".join(lines).encode()


def block(tag, values):
    return struct.pack("<IIII", 0x5354535A, tag, 1, len(values)) + b"".join(struct.pack("<f", v) for v in values)


EQ, DN, VF = 0x3151455A, 0x314E445A, 0x3146565A
eq_block = block(EQ, [0.5] * 15)


def juce_base64(data):
    # The framework's encoding: "<size>." then 6 bits at a time, least significant first.
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(table[(bits >> (6 * i)) & 63] for i in range(count)))


def presets(bodies):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<eq>\n" + "".join(
        "  <%s>%s</%s>\n" % (name, "".join("<v>%s</v>" % v for v in values), name) for name, values in bodies)
        + "</eq>\n").encode()


def catalogue_entry(name, img, gains):
    keys = ["v40", "v64", "v100", "v160", "v250", "v400", "v630", "v1k", "v1k6", "v2k5", "v4k", "v6k3", "v10k",
            "v14k", "v16k"]
    return '{"name": %s, "img": %s, %s}' % (name, img, ", ".join('"%s": %s' % kv for kv in zip(keys, gains)))


def plugin(name, file, fmt="VST3", uid="7a656c31", extra=""):
    return ('  <PLUGIN name="%s" format="%s" category="Fx" manufacturer="ZEL Audio" version="1.0.0" file="%s"'
            ' uniqueId="%s" isInstrument="0" fileTime="18c2f3a1b20" infoUpdateTime="18c2f3a1b21" numInputs="2"'
            ' numOutputs="2" isShell="0" hasARAExtension="0" uid="%s"%s/>\n' % (name, fmt, file, uid, uid, extra))


def plugin_list(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n\n<KNOWNPLUGINS>\n%s</KNOWNPLUGINS>\n' % body).encode()


seeds = {
    "settings_file": {
        "program": settings_file([("enc switch", "1"), ("enc val", "70"), ("v71 switch", "1"), ("v71 type", "3"),
                                  ("eq switch", "1"), ("eq2 state", juce_base64(eq_block)),
                                  ("diyeq1", juce_base64(block(EQ, [0.25] * 15))), ("diyRename1", "Bass"),
                                  ("mic type", "1"), ("mic index", "5"),
                                  ("recentFilterGraphFiles", "/home/a/one.efx&#10;/home/a/two.efx"),
                                  ("autoScalePlugins", "ZEL EQ15:0&#10;Other:1")]),
        "empty_store": settings_file([]),
        "out_of_range": settings_file([("enc val", "250"), ("v71 type", "-4"), ("mic type", "2"),
                                       ("mic index", "6"), ("eq2 state", "-1.AAAA"), ("diyeq2", "99999999.x")]),
        "xml_value": b'<PROPERTIES><VALUE name="listWindowPos"><a b="1"><c/></a></VALUE></PROPERTIES>',
        "escaped_markup": settings_file([("diyRename2", "&lt;3 bass&gt;"), ("diyRename3", "a &amp; b")]),
        "wrong_root": b'<?xml version="1.0"?><OTHER><VALUE name="enc val" val="5"/></OTHER>',
        "only_byte_order_mark": b"\xef\xbb\xbf",
    },
    "driver_settings": {
        "saved": b"rate=96000\nusbbuf=8\nasiobuf=32\nplay12vol=100\nplay34vol=0\nrec12vol=150\nrec34vol=150\n"
                 b"playmainvol=55\nrecmainvol=150\nswitchMonitor=1\nswitchDodge=0\nswitchProcessMusic=1\n"
                 b"switchCloseMic=0\nswitchCloseMusic=0\nswitchCloseLive=0\nswitchCloseInrec=0\nswitchMic6DB=1\n"
                 b"switchLrReverse=-1\nDevice=\"ZEL 7.1\"\n",
        "hand_edited": b"# kept\r\n  RATE = 44100 \r\nrate=4294967295\nasiobuf=0x80\nunknown=1\nplay12vol=101\n\n=5\n",
        "limits": b"usbbuf=-2147483648\nrec12vol=2147483647\nrecmainvol=4294967296\nrate=+48000\n",
        "near_limit": b"# " + b"x" * (64 * 1024 - 40) + b"\nrate=96000\n",
    },
    "lang_set": {
        "wrapped": b'<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<lang-set>\r\n  <default>2</default>\r\n</lang-set>\r\n',
        "mixed": b"<l><other a='1'/><default>1<b>3</b></default><default>2</default></l>",
        "no_default": b"<lang-set><x/></lang-set>",
        "empty_default": b"<lang-set><default/></lang-set>",
        "entity": b"<lang-set><default>&#50;</default></lang-set>",
        "only_byte_order_mark": b"\xef\xbb\xbf",
    },
    "lang_file": {
        "small": b"<lang><chinese><t>\xe4\xb8\x80</t><t/><t>b<i>c</i></t></chinese><english><t>one</t>text<!--c-->"
                 b"<![CDATA[x]]><t>two &amp; three</t></english><english><t>ignored</t></english></lang>",
        "only_english": b"<lang><english><a/><b>2</b></english></lang>",
    },
    "equaliser_state": {
        "flat": eq_block,
        "extremes": block(EQ, [0.0, 1.0] * 7 + [0.5]),
        "short": block(EQ, [0.9, 0.1]),
        "foreign": block(DN, [0.5] * 8),
        "nan": block(EQ, [float("nan")] + [0.5] * 14),
        "count_past_end": struct.pack("<IIII", 0x5354535A, EQ, 1, 64) + b"\0" * 8,
    },
    "noise_reducer_state": {
        "defaults": block(DN, [1.0, 0.5, 1.0, 0.0, 0.0, 0.5, 0.5, 0.5]),
        "switches_between": block(DN, [0.49, 0.5, 0.5, 0.5, 0.51, 0.0, 1.0, 1.0]),
        "more_than_parameters": block(DN, [0.3] * 20),
        "foreign": block(EQ, [0.5] * 15),
        "negative_zero": block(DN, [-0.0] * 8),
    },
    "voice_effects_state": {
        "defaults": block(VF, [0.5, 0.5, 0.0, 1.0, 0.0, 0.0, 0.2, 0.3, 0.0, 0.5, 0.0, 0.3, 0.0, 0.5, 0.0]),
        "bypassed_extremes": block(VF, [0.0, 1.0] * 7 + [1.0]),
        "short": block(VF, [0.9, 0.1, 0.75]),
        "foreign": block(EQ, [0.5] * 15),
        "past_one": block(VF, [1.0000001] + [0.5] * 14),
    },
    "eq_file": {
        "saturating": presets([("game", ["99999999999999999999", "-99999999999", "  +7", "-0", "12abc", "", "\t-3",
                                         "<b>1</b>2", "&#52;", "25", "-25", "2147483648"]),
                               ("bass", ["1"] * 20)]),
        "other_tags": b"<x><pro><a>1</a>text<b>2</b><!--c--><c><d>3</d></c></pro><pro><v>9</v></pro></x>",
        "empty": b"<eq/>",
        "utf16": "\ufeff<eq><rock><v>5</v><v>-5</v></rock></eq>".encode("utf-16-le"),
    },
    "online_catalogue": {
        "entries": ('{"name": "curves", "ver": 3, "eqs": [%s, %s, %s, %s]}' % (
            catalogue_entry('"Flat"', '"https://zel-audio.example/eq/flat.png"', [0] * 15),
            catalogue_entry('"Loud"', '"https://zel-audio.example/eq/a%2F..%2Fb.png?x=1#y"', [99, -99] * 7 + [24.5]),
            catalogue_entry('7', '"../../etc/passwd"', ['"3"', "null", "true", "1e400", "-0.4", "[1]", "{}"] * 2
                            + ["2.5"]),
            catalogue_entry('"\\u00e9t\\u00e9"', '"https://zel-audio.example/eq/.hidden.jpg"', [1] * 15))).encode()
        + b"\0",
        "big_version": b'{"ver": 4294967296, "eqs": []}',
        "not_an_object_entry": b'{"ver": 1, "eqs": [1]}',
        "single_quotes": b"{'ver': 1, 'eqs': [{'name': 'a\"b', 'img': 'c.png'}]}",
        "nested": b'{"ver": 1, "eqs": [], "x": ' + b"[" * 31 + b"]" * 31 + b"}",
    },
    "plugin_list": {
        "scanned": plugin_list(plugin("ZEL Voice Effects", "/home/a/.local/share/zel-audio/vst/ZEL Voice Effects.vst3")
                               + plugin("Amp", "http://lv2plug.in/plugins/eg-amp", "LV2", "0")
                               + '  <BLACKLISTED id="/home/a/.local/share/zel-audio/vst/broken.vst3"/>\n'),
        "duplicates": plugin_list(plugin("One", "/a.vst3") + plugin("Two", "/a.vst3")
                                  + plugin("Odd", "/b.vst3", "VST3", "zz", ' descriptiveName="&lt;d&gt;"')),
        "other_root": b"<PLUGINS><PLUGIN name='x' format='VST3' file='/x.vst3'/></PLUGINS>",
        "empty": plugin_list(""),
    },
}

for target, files in seeds.items():
    folder = os.path.join(here, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

# The shipped files as they are.
shutil.copy(os.path.join(root, "resources", "setting", "lang.xml"), os.path.join(here, "seeds", "lang_file", "shipped"))
shutil.copy(os.path.join(root, "resources", "setting", "lang-set.xml"),
            os.path.join(here, "seeds", "lang_set", "shipped"))
shutil.copy(os.path.join(root, "resources", "setting", "eq.xml"), os.path.join(here, "seeds", "eq_file", "shipped"))
shutil.copy(os.path.join(root, "resources", "setting", "online-eq.json"),
            os.path.join(here, "seeds", "online_catalogue", "shipped"))
