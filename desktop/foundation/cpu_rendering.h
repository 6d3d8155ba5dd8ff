#pragma once
// The program draws nothing with OpenGL and its web view shows a small local
// map page, which the CPU draws well. Yet GTK's GL visual probe at start-up
// and WebKit's UI-process probes (buffer transport, render device) load the
// system's GL driver, which with Mesa brings LLVM: about 50 MiB of this
// process's resident memory for no picture. Before the toolkit starts, the
// program asks both to stay off the GPU; a value the user set wins.

namespace kestrova {

// Sets the toolkit's and the web engine's environment for CPU drawing, each
// variable only when it is not set already. Call before the toolkit starts
// (GTK reads its variable once at start-up) and before any other thread runs.
void PreferCpuRendering();

}  // namespace kestrova
