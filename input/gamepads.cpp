#include "input/gamepads.h"

void StartGamepads() {}
void StopGamepads() {}
uint16_t GetMergedPadButtons() { return 0; }
