#pragma once

// Switches the controller's power on (on non-zero) or into sleep on a descriptor of its own.
// Returns 0 when done, 1 when the framebuffer memory cannot be mapped, 2 when the power request
// fails; ends the process with status 2 when the device cannot be opened or queried.
int power(int on);
