#pragma once

// Settings of the process itself that make a long take cheaper. Called once,
// first thing in the program, before any thread exists.
void TuneProcess();
