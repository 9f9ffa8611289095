#pragma once

struct StateLogGameProbe;

// The game part of one state-log line: phase and clocks, the player's
// position, health, Vrel and ammunition, animation and camera.
void FillStateLogGameProbe(StateLogGameProbe* out);
