#include "input/gamepads.h"

void StartGamepads() {}
void StopGamepads() {}
