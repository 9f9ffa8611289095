#pragma once

// End of the render session of the active back end (shader summary, shader
// cache saved). Called when the game window closes and after the message loop.
//
// Stand-in until the graphics front end lands: there is never a back end, so
// it does nothing.
void EndGraphicsSession();
