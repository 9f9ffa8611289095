#pragma once

// Writes the telemetry report once per process.
//
// Stand-in until performance telemetry lands: writes nothing.
void WritePerfReport();
