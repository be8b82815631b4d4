// The debug texts the component objects write while they are created. They go nowhere unless a
// sink is installed (a debugger view, a log, or a test that checks the sequence).
#pragma once

namespace zel
{

using ComDebugTextSink = void (*) (const char* text);

/** Installs the sink (nullptr removes it); returns the previous one. */
ComDebugTextSink setComDebugTextSink (ComDebugTextSink sink) noexcept;

void writeComDebugText (const char* text) noexcept;

} // namespace zel
