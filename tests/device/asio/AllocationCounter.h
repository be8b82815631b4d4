// Counts the allocations made on threads that ask to be watched (the whole test program's
// operator new is replaced for that).
#pragma once

/** From now on, allocations on the calling thread are counted (or no longer, with false). */
void watchAllocationsOnThisThread (bool watch) noexcept;

/** Allocations counted so far on every watched thread. */
long watchedAllocationCount() noexcept;
