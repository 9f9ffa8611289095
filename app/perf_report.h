#pragma once

// Writes the telemetry as the frames CSV and the JSON summary. Runs once per
// process (the window's close and the end of the entry function both call
// it); does nothing while telemetry is off.
void WritePerfReport();
