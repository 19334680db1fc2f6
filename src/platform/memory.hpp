#pragma once
// How the process's heap treats large blocks.

namespace platform {

// Keeps freed blocks of a few MiB in the heap for the next job instead of handing them back to
// the system at once. A 2 MiB print job allocates several such blocks (its text, the decoded
// bytes); fresh ones cost a page fault for every 4 KiB on first touch, which was half the CPU
// time of such a job. Called once at start, before any other thread runs.
void keep_freed_memory();

}  // namespace platform
