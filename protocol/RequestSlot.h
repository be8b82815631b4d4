// The shared request slot: a second way for one connection's stream requests to reach the
// driver host, without a socket message and a wake-up of its own per request.
//
// The program makes a memfd of exactly `slotBytes`, sealed against shrinking and growing, and
// attaches it as the one descriptor of a request that carries none otherwise (StreamHold). A
// host that serves slots takes the descriptor, writes `acceptedMagic` at `acceptedOffset` and
// from then on serves requests posted in the slot; a host that does not leaves the word at 0
// and the program keeps to the socket. Every request posted in the slot has exactly the code,
// input bytes and output length it would have in a request message, and gets exactly the
// status and reply bytes the reply message would bring.
//
// Every field is a 32-bit word in the machine's byte order (both processes run on one
// machine), at a fixed offset, read and written as an atomic. Posting a request: the program
// writes code, lengths and input, then increments `requestSequence` (the request's number).
// The host reads each length once, checks it against the limits of a request message, copies
// the input into its own memory before the driver sees it, and never reads the slot's bytes
// again for that request; then it writes status, reply length and reply bytes (the reply only
// on success) and sets `replySequence` to the number it served. Either side that sleeps sets
// its sleeping word first and waits on the other's sequence word as a futex; the other side
// wakes it only when that word is set. When the host stops serving (the connection ended or
// the slot broke the rules) it sets `hostState` to `hostClosed` and wakes the program.
//
// The program may write anything into the slot at any time; the host stays sound (a length over
// the limits ends the connection, as a malformed message does), and only the program's own
// replies suffer.
#pragma once

#include "protocol/ChannelFrame.h"

#include <cstddef>
#include <cstdint>

namespace ctl::slot
{

constexpr uint32_t acceptedMagic = 0x31535454; // "TTS1"

constexpr size_t acceptedOffset = 0;         // host: acceptedMagic once it serves the slot
constexpr size_t hostStateOffset = 4;        // host: hostServing or hostClosed
constexpr size_t requestSequenceOffset = 8;  // program: number of the request posted last (futex)
constexpr size_t replySequenceOffset = 12;   // host: number of the request answered last (futex)
constexpr size_t programSleepingOffset = 16; // program: 1 while it sleeps on replySequence
constexpr size_t hostSleepingOffset = 20;    // host: 1 while it sleeps on requestSequence
constexpr size_t codeOffset = 24;            // request: control code
constexpr size_t inputLengthOffset = 28;     // request: input bytes
constexpr size_t outputLengthOffset = 32;    // request: reply buffer bytes
constexpr size_t statusOffset = 36;          // reply: status
constexpr size_t replyLengthOffset = 40;     // reply: bytes of the reply (0 on a failure)
constexpr size_t inputOffset = 64;
constexpr size_t outputOffset = inputOffset + channel::maxInputBytes;
constexpr size_t slotBytes = outputOffset + channel::maxOutputBytes;

constexpr uint32_t hostServing = 1;
constexpr uint32_t hostClosed = 2;

} // namespace ctl::slot
